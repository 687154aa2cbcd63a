// The real window under Xvfb: a test page runs its checks through the injected bridge
// (calls, rejections, events held until the page listens, the page's lock-down) and reports
// them back through a call. Run by ctest under xvfb-run; `--show` opens the built-in page
// and `--serve 127.0.0.1:0` serves it.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>

#include "shell/shell.hpp"

using shell::json;
using namespace std::chrono_literals;

namespace {

// The inline script sets a marker that the page's own script expects to find unset, so the test
// notices if inline code is let through. The iframe is there for the check that a frame's window
// has no bridge object.
const char kIndex[] = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>shell test</title>
<script>window.inlineRan = true;</script>
<link rel="stylesheet" crossorigin href="/assets/test.css">
<script type="module" src="/assets/test.js"></script>
</head><body><div class="drag">strip</div><iframe id="frame" src="/frame.html"></iframe></body></html>
)HTML";

const char kFrame[] = "<!doctype html><title>frame</title><p>inner</p>";

// Runs as a module, which is why it can await at top level. Each check appends to one array that
// is sent in a single Report call after the try block, and the catch turns an exception into a
// failed check, so a broken script still reports. The page then leaves `unsaved` true, so the last
// CloseAnswering call has to get through the question to end the run.
const char kScript[] = R"JS(
const results = [];
const check = (name, ok, detail = '') => results.push({ name, ok: !!ok, detail: String(detail) });
const rejection = async (p) => { try { await p; return 'resolved'; } catch (e) { return e instanceof Error ? e.message : 'not an Error: ' + e; } };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const k = window.keelpost;
try {
  check('the bridge is there', k && k.transport === 'window' && Object.isFrozen(k));
  check('inline scripts are blocked', window.inlineRan === undefined);
  const margin = getComputedStyle(document.body).marginTop;
  check('the style sheet applies', margin === '7px', margin);
  check('the origin is secure', window.isSecureContext && location.origin === 'keelpost://app', location.origin);

  const early = [];
  k.on('early', (v) => early.push(v));
  const echoed = await k.call('Echo', [1, 'two', { x: null }, [true]]);
  check('a call resolves with its JSON result', JSON.stringify(echoed) === '[1,"two",{"x":null},[true]]', JSON.stringify(echoed));
  // A copy of a value made by the engine would reorder the fields and drop "__proto__".
  const record = JSON.parse('{"b":{"c":1},"a":2,"__proto__":{"p":3},"z":"s"}');
  const back = (await k.call('Echo', [record]))[0];
  check('a record keeps its fields in order', JSON.stringify(back) === JSON.stringify(record) && Object.getPrototypeOf(back) === Object.prototype,
        JSON.stringify(back));
  check('no result is null', (await k.call('Nothing')) === null);
  check('no arguments is an empty list', (await k.call('Count')) === 0);
  const text = 'caf\u00e9 \u2028 \ud83d\ude00 </script>';
  check('text survives the round trip', (await k.call('Echo', [text]))[0] === text);
  check('a failure rejects with its text', (await rejection(k.call('Fail'))) === 'it broke: "badly"');
  const unknown = await rejection(k.call('Missing', []));
  check('an unknown method rejects', unknown === 'unknown method Missing', unknown);
  const shape = await rejection(k.call('Greet', [42]));
  check('a wrong argument rejects', shape === 'Greet: argument 1 must be a text, not a number', shape);
  const notList = await rejection(k.call('Greet', 'ann'));
  check('arguments that are no list reject', notList === 'Greet: arguments must be a list', notList);
  check('calls run off the main thread', (await k.call('OnMainThread')) === false);
  check('a method marked to run at once runs on the main thread', (await k.call('HereAtOnce')) === true);
  const refusedAtOnce = await rejection(k.call('FailAtOnce', [1]));
  check('a method run at once rejects with its text', refusedAtOnce === 'FailAtOnce: expects 0 arguments, got 1', refusedAtOnce);

  const waiting = k.call('Wait');
  await k.call('Release');
  check('calls run at the same time', (await waiting) === 'released');

  await sleep(50);
  check('events sent before the page listened arrive in order', JSON.stringify(early) === JSON.stringify(['one', 'two\u2028', 'bad \ufffd']), JSON.stringify(early));

  const late = [];
  const stop = k.on('late', (v) => late.push(v));
  const dropped = [];
  const h = (v) => dropped.push(v);
  k.on('late', h);
  k.off('late', h);
  k.on('late', () => { throw new Error('a failing handler does not stop the others'); });
  await k.call('Emit', ['late', { n: 1 }]);
  await sleep(50);
  stop();
  await k.call('Emit', ['late', { n: 2 }]);
  await sleep(50);
  check('events reach their handlers until removed', JSON.stringify(late) === '[{"n":1}]' && dropped.length === 0, JSON.stringify(late));

  const answered = k.call('AnswerDialog', [true]);
  const yes = window.confirm('Delete db and all its data? This cannot be undone.');
  const seen = await answered;
  check('a confirmation is the application\'s own dialog, its button named after what it does',
    yes === true && seen.title === 'shell test' && seen.text === 'Delete db and all its data?' &&
    seen.secondary === 'This cannot be undone.' && seen.button === 'Delete' && seen.destructive === true, JSON.stringify(seen));
  const refused = k.call('AnswerDialog', [false]);
  const no = window.confirm('This rule could lose SSH access to the server. Add it anyway?');
  const seenToo = await refused;
  check('a cancelled confirmation answers false; a question that deletes nothing is no warning',
    no === false && seenToo.button === 'Continue' && seenToo.destructive === false, JSON.stringify(seenToo));

  let unsaved = false;
  window.addEventListener('beforeunload', (e) => { if (unsaved) { e.preventDefault(); e.returnValue = ''; } });
  unsaved = true;
  const kept = await k.call('CloseAnswering', [false]);
  check('closing the window with unsaved work asks first, and Cancel keeps it open',
    kept.text === 'Discard your unsaved changes?' && kept.secondary === 'Closing the window throws away the edits you have not saved.' &&
    kept.button === 'Discard' && kept.destructive === true, JSON.stringify(kept));

  const data = await fetch('/frame.html').then((r) => r.text());
  check('the page fetches its own files', data.includes('inner'));
  const frame = document.getElementById('frame');
  if (!frame.contentDocument || frame.contentDocument.readyState !== 'complete') await new Promise((r) => frame.addEventListener('load', r, { once: true }));
  check('frames get no bridge', frame.contentWindow.keelpost === undefined);

  check('no new windows', window.open('https://example.invalid/') === null);
  const before = location.href;
  location.href = 'https://example.invalid/elsewhere';
  await sleep(300);
  check('no navigation to another origin', location.href === before && document.title === 'shell test', location.href);
} catch (e) {
  check('the checks ran to the end', false, e && e.stack ? e.stack : e);
}
await k.call('Report', [results]);
// Still unsaved: the window closes only through the question, answered Discard.
await k.call('CloseAnswering', [true]);
)JS";

// Names have no leading slash, while the page asks for the same files with one, as in
// /assets/test.js. The array must outlive the window, because the options refer to it.
const shell::Asset kPage[] = {
    {"index.html", "text/html", kIndex},
    {"frame.html", "text/html", kFrame},
    {"assets/test.js", "text/javascript", kScript},
    {"assets/test.css", "text/css", "body { margin: 7px; }"},
};

// Declared ahead because DialogAnswer holds a pointer to it.
struct Gate;

// Looks on the main thread for the dialog the page opened, notes what it shows and answers it.
struct DialogAnswer {
    bool accept = false;
    // Timer ticks that found no dialog, counted so that the search ends.
    int tries = 0;
    // Stays null when no dialog was found, which answerNext turns into a rejection.
    json seen;
    // Not owned: it points at a Gate on the stack of the waiting answerNext call.
    Gate* done = nullptr;
};

gboolean answerDialog(gpointer data);

// A latch that opens once. `open` is read and written under `mu`, and waiters test it as their
// predicate, so an opening that comes before the wait is not lost.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
};

gboolean answerDialog(gpointer data) {
    auto* a = static_cast<DialogAnswer*>(data);
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    // Frees the list cells only; the windows still belong to GTK, so `found` stays usable.
    g_list_free(all);
    // Ticks come every 20 ms, so the search lasts about 5 seconds: misses 1 to 249 keep the timer,
    // and miss 250 falls through to open the gate with nothing seen.
    if (!found && ++a->tries < 250) return G_SOURCE_CONTINUE;
    if (found) {
        gchar *text = nullptr, *secondary = nullptr;
        // g_object_get hands out copies of the two texts, which are freed below. The title and the
        // button's label remain the widgets' own, so they are copied into `seen` before the
        // response can take the dialog down.
        g_object_get(found, "text", &text, "secondary-text", &secondary, nullptr);
        GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(found), GTK_RESPONSE_ACCEPT);
        const char* title = gtk_window_get_title(GTK_WINDOW(found));
        a->seen = {{"title", title ? title : ""},
                   {"text", text ? text : ""},
                   {"secondary", secondary ? secondary : ""},
                   {"button", accept ? gtk_button_get_label(GTK_BUTTON(accept)) : ""},
                   {"destructive", accept && gtk_style_context_has_class(gtk_widget_get_style_context(accept), "destructive-action")}};
        g_free(text);
        g_free(secondary);
        // Comes after everything has been read, since answering may destroy the dialog and its
        // button.
        gtk_dialog_response(GTK_DIALOG(found), a->accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    }
    // Notifies while holding the lock. `a` and its gate live on the waiter's stack, and the waiter
    // can only return once the lock is released, so the condition variable still exists during the
    // call. Nothing may touch `a` after this block.
    std::lock_guard lk(a->done->mu);
    a->done->open = true;
    a->done->cv.notify_all();
    return G_SOURCE_REMOVE;
}

// Closes the checks' window as its close button would.
gboolean closeWindow(gpointer) {
    GList* all = gtk_window_list_toplevels();
    // Dialogs are left out because the confirmation carries the same title as the window, as the
    // page's check on `seen.title` shows.
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_WINDOW(l->data) && !GTK_IS_DIALOG(l->data) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "shell test") == 0)
            gtk_window_close(GTK_WINDOW(l->data));
    g_list_free(all);
    return G_SOURCE_REMOVE;
}

// Opens the window on the calling thread and judges the run once it has closed. The page drives
// the test through the methods registered here, which capture locals by reference, so those locals
// have to last until runWindow returns. Returns 0 only when the page reported, at least one check
// passed, none failed and the window closed through the question.
int runChecks() {
    const auto mainThread = std::this_thread::get_id();
    // Filled in by the startup callback; Emit uses it later, when the page calls.
    shell::Context* ctx = nullptr;
    Gate gate;
    json report;
    // Set after `report` is written and read before `report` is used, so the main thread sees the
    // finished list although another thread may have stored it.
    std::atomic<bool> reported{false};

    shell::Methods m;
    // Returns the whole argument list, not its first item, which is why the page reads element 0
    // of the answer.
    m.add("Echo", [](const json& a) -> core::Result<json> { return a; });
    m.add("Nothing", [](const json&) -> core::Result<json> { return json(nullptr); });
    m.add("Count", [](const json& a) -> core::Result<json> { return json(a.size()); });
    m.add("Fail", [](const json&) -> core::Result<json> { return core::fail("it broke: \"badly\""); });
    struct Greeter {
        std::string Greet(std::string who) { return "hello " + who; }
        std::string Nobody() { return "nobody"; }
    } greeter;
    // Bound through its signature, so a wrong argument is refused before Greet runs: the page
    // sends 42 and expects the message about a text.
    m.bind("Greet", &greeter, &Greeter::Greet);
    m.add("OnMainThread", [&](const json&) -> core::Result<json> { return std::this_thread::get_id() == mainThread; });
    m.add(
        "HereAtOnce", [&](const json&) -> core::Result<json> { return std::this_thread::get_id() == mainThread; }, shell::Runs::atOnce);
    // Nobody takes no parameters, so the page's single argument must be refused, this time on the
    // path that runs at once.
    m.bind("FailAtOnce", &greeter, &Greeter::Nobody, shell::Runs::atOnce);
    // Can only succeed if Release runs while this call is still blocked. Were calls handled one by
    // one, the 10 second limit would turn the deadlock into a rejection that the page records.
    m.add("Wait", [&](const json&) -> core::Result<json> {
        std::unique_lock lk(gate.mu);
        if (!gate.cv.wait_for(lk, 10s, [&] { return gate.open; })) return core::fail("never released");
        return json("released");
    });
    m.add("Release", [&](const json&) -> core::Result<json> {
        std::lock_guard lk(gate.mu);
        gate.open = true;
        gate.cv.notify_all();
        return json(nullptr);
    });
    m.add("Emit", [&](const json& a) -> core::Result<json> {
        ctx->emit(a.at(0).get<std::string>(), a.at(1));
        return json(nullptr);
    });
    // Must run off the main thread: it blocks until the timer callback, which needs the main loop,
    // opens the gate. Waiting also keeps `answer` and `done` alive for as long as the timer can
    // use them.
    auto answerNext = [](bool accept) -> core::Result<json> {
        Gate done;
        DialogAnswer answer{.accept = accept, .done = &done};
        g_timeout_add(20, answerDialog, &answer);
        std::unique_lock lk(done.mu);
        done.cv.wait(lk, [&] { return done.open; });
        if (answer.seen.is_null()) return core::fail("no dialog showed");
        return answer.seen;
    };
    // The page starts this call before it opens its confirmation, because confirm() blocks the
    // script until the dialog is answered.
    m.add("AnswerDialog", [&](const json& a) -> core::Result<json> { return answerNext(a.at(0).get<bool>()); });
    std::atomic<bool> closedByQuestion{false};
    m.add("CloseAnswering", [&](const json& a) -> core::Result<json> {
        bool accept = a.at(0).get<bool>();
        // GTK is left to the main loop: the close is queued there, and this thread goes on to wait
        // for the question it raises.
        g_idle_add(closeWindow, nullptr);
        auto seen = answerNext(accept);
        // Recorded only if a dialog was really found and accepted, so a window that goes away
        // without asking does not count.
        if (seen && accept) closedByQuestion = true;
        return seen;
    });
    m.add("Report", [&](const json& a) -> core::Result<json> {
        report = a.at(0);
        reported = true;
        return json(nullptr);
    });

    shell::Options opts{
        .window = {.title = "shell test", .width = 900, .height = 600, .minWidth = 400, .minHeight = 300, .background = {15, 17, 21, 1}},
        .startup =
            [&](shell::Context& c) {
                ctx = &c;
                c.emit("early", "one");
                c.emit("early", "two\u2028");
                // The byte 0xff is not valid UTF-8; the page expects it to arrive as the
                // replacement character U+FFFD. All three events are sent from startup, before the
                // page has subscribed.
                c.emit("early", "bad \xff");
            },
        .methods = &m,
        .assets = kPage,
    };

    std::atomic<bool> ended{false}, stopped{false};
    // Bounds a hung run at about a minute, 600 sleeps of 100 ms. Polling `ended` between sleeps
    // keeps the join after a normal run to roughly one sleep.
    std::thread watchdog([&] {
        for (int i = 0; i < 600 && !ended; i++) std::this_thread::sleep_for(100ms);
        if (!ended) {
            stopped = true;
            ::kill(::getpid(), SIGTERM);  // closes the window the way a user's session end would
        }
    });
    auto ran = shell::runWindow(opts);
    // Set before the join, and both come before any return: otherwise the join would wait out the
    // full minute, and destroying a joinable thread would end the process.
    ended = true;
    watchdog.join();
    if (!ran) {
        std::printf("the window did not open: %s\n", ran.error().text().c_str());
        return 1;
    }
    if (!reported) {
        std::printf("the page never reported\n");
        return 1;
    }
    // A run ended by the watchdog fails even if every check had passed.
    if (stopped || !closedByQuestion) {
        std::printf("the window did not close through the question about unsaved work\n");
        return 1;
    }
    int passed = 0, failed = 0;
    for (const auto& r : report) {
        // An entry without an `ok` field counts as failed.
        bool ok = r.value("ok", false);
        (ok ? passed : failed)++;
        std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", r.value("name", "").c_str(), ok ? "" : ": ",
                    ok ? "" : r.value("detail", "").c_str());
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // An empty report is a failure too, so a page that checked nothing cannot pass.
    return failed == 0 && passed > 0 ? 0 : 1;
}

// The built-in page with a stand-in table, to look at by hand: in the window, or served on
// loopback when `serve` names an address.
int show(const char* serve) {
    shell::Context* ctx = nullptr;
    shell::Methods m;
    m.add("Status", [](const json&) -> core::Result<json> {
        return json{{"connected", false}, {"panel_url", ""}, {"user", ""}, {"org", ""}, {"error", ""}};
    });
    m.add("Projects", [](const json&) -> core::Result<json> { return json(nullptr); });
    // Uses the context that startup stored, and passes the chooser's error on to the page as a
    // rejection.
    m.add("AddFolder", [&](const json&) -> core::Result<json> {
        auto r = ctx->chooseFolder("Add a project folder");
        if (!r) return std::unexpected(r.error());
        return json(*r);
    });
    shell::Options opts{
        .window = {.title = "Keelpost", .width = 1280, .height = 820, .minWidth = 900, .minHeight = 600, .background = {15, 17, 21, 1}},
        .startup = [&](shell::Context& c) { ctx = &c; },
        .methods = &m,
    };
    auto ran = serve ? shell::runServe(opts, serve, std::cout) : shell::runWindow(opts);
    if (!ran) {
        std::fprintf(stderr, "Error: %s\n", ran.error().text().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--show") return show(nullptr);
    if (argc > 2 && std::string_view(argv[1]) == "--serve") return show(argv[2]);
    return runChecks();
}
