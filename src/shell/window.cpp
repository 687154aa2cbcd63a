// The window transport: a GTK 3 window with a WebKitGTK view. The page is served from the
// custom scheme keelpost://app/, which is its origin; calls arrive through a script message
// handler, run on the pool and are answered on the GTK main thread.

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/text.hpp"
#include "shell/bridge_script.hpp"
#include "shell/confirm.hpp"
#include "shell/held_events.hpp"
#include "shell/jsontext.hpp"
#include "shell/pool.hpp"
#include "shell/shell.hpp"
#include "shell/trace.hpp"

namespace shell {

namespace {

constexpr char kScheme[] = "keelpost";
constexpr std::string_view kOrigin = "keelpost://app";
constexpr char kStartURI[] = "keelpost://app/";
constexpr auto kCloseGrace = std::chrono::seconds(2);
// How long a page may take to say whether it holds unsaved work before the window closes anyway.
constexpr guint kCloseAnswerMs = 1500;
// The question put when the page holds unsaved work and the window is being closed.
constexpr const char* kCloseQuestion = "Discard your unsaved changes? Closing the window throws away the edits you have not saved.";
// How long the main thread waits for a call before leaving its answer to the main loop
// (bench_shell_window: a quick call answered at once saves about a tenth of its round trip).
constexpr auto kQuickCall = std::chrono::microseconds(100);

bool isAppURI(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    if (!u.starts_with(kOrigin)) return false;
    return u.size() == kOrigin.size() || u[kOrigin.size()] == '/' || u[kOrigin.size()] == '?' || u[kOrigin.size()] == '#';
}

// What may leave the window for the user's browser; file:, data: and the like never do.
bool isBrowserURI(std::string_view u) { return u.starts_with("https://") || u.starts_with("http://") || u.starts_with("mailto:"); }

// Whether the view composites with the GPU. WebKit composites its layers through OpenGL by
// default; with no GPU that GL is Mesa's software renderer, which draws every layer on the CPU
// anyway, through a GL stack that costs about 80 MB over all processes and part of the
// start-up (bench_shell_launch), for scrolling only a little faster than painting without
// compositing, and with longer stalls. A machine whose GPU has a render node we can open
// keeps hardware compositing and its smooth scrolling. KEELPOST_GPU=1 or 0 overrides the guess.
bool usableGPU() {
    if (const char* force = std::getenv("KEELPOST_GPU"); force && *force) return std::string_view(force) != "0";
    auto nodes = core::listDir("/dev/dri");
    if (!nodes) return false;
    for (auto& node : *nodes) {
        if (!node.name.starts_with("renderD")) continue;
        // vgem is a render node with no GPU behind it: only buffer sharing.
        char driver[256];
        std::string link = "/sys/class/drm/" + node.name + "/device/driver";
        ssize_t n = ::readlink(link.c_str(), driver, sizeof driver - 1);
        if (n > 0) {
            driver[n] = 0;
            std::string_view dv(driver);
            if (dv.substr(dv.rfind('/') + 1) == "vgem") continue;
        }
        if (core::Fd fd(::open(("/dev/dri/" + node.name).c_str(), O_RDWR | O_CLOEXEC)); fd) return true;
    }
    return false;
}

template <class T>
struct GObjectRef {
    T* p = nullptr;
    explicit GObjectRef(T* x) : p(x) {}
    ~GObjectRef() {
        if (p) g_object_unref(p);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

// A folder dialog that a worker thread waits for.
struct DialogWait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    core::Result<std::string> result = std::string();

    void finish(core::Result<std::string> r) {
        std::lock_guard lk(mu);
        if (done) return;
        result = std::move(r);
        done = true;
        cv.notify_all();
    }
    core::Result<std::string> wait() {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return done; });
        return result;
    }
};

// What other threads may touch. `open` turns false on the main thread when the window goes;
// main-thread work posted after that is dropped, so it never reaches a dead window.
struct Shared {
    std::mutex mu;
    bool open = true;
    std::vector<std::shared_ptr<DialogWait>> dialogs;
};

struct MainTask {
    std::shared_ptr<Shared> shared;
    std::function<void()> fn;
};

gboolean runMainTask(gpointer data) {
    auto* t = static_cast<MainTask*>(data);
    bool open;
    {
        std::lock_guard lk(t->shared->mu);
        open = t->shared->open;
    }
    if (open) t->fn();
    return G_SOURCE_REMOVE;
}

void freeMainTask(gpointer data) { delete static_cast<MainTask*>(data); }

void postMain(const std::shared_ptr<Shared>& shared, std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, runMainTask, new MainTask{shared, std::move(fn)}, freeMainTask);
}

class WindowShell final : public Context {
public:
    explicit WindowShell(const Options& opts) : opts_(opts), shared_(std::make_shared<Shared>()) {}

    core::Result<void> run();

    core::Result<std::string> chooseFolder(const std::string& title) override;
    void openURL(const std::string& url) override;
    void emit(const std::string& name, const json& value) override;

private:
    // Everything below runs on the GTK main thread.
    void build();
    void makeWindow();
    WebKitWebContext* makeContext();
    WebKitUserContentManager* makeBridge();
    void makeView();
    void connectView();
    void close();
    bool atAppOrigin() const { return view_ && isAppURI(webkit_web_view_get_uri(view_)); }
    void onMessage(JSCValue* value, WebKitScriptMessageReply* reply);
    void holdMessage(JSCValue* value, WebKitScriptMessageReply* reply);
    void call(std::string name, json args, JSCValue* value, WebKitScriptMessageReply* reply);
    void answer(WebKitScriptMessageReply* reply, JSCContext* jsc, bool ok, const std::string& text);
    void deliver(std::string script);
    void setReady();
    void beginDrag();
    void showDialog(const std::shared_ptr<DialogWait>& wait, const std::string& title);
    void serve(WebKitURISchemeRequest* request);
    gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    gboolean scriptDialog(WebKitScriptDialog* dialog);
    gboolean askToClose();
    void stopCloseTimer();

    const Options& opts_;
    const std::thread::id mainThread_ = std::this_thread::get_id();
    std::shared_ptr<Shared> shared_;
    Pool pool_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool ready_ = false;
    // Until the start-up hook has returned, messages wait here (it may run a dialog, and so
    // the main loop, while the page is already loading).
    bool started_ = false;
    bool stopAsked_ = false;  // a signal came before the start-up hook returned
    bool closing_ = false;    // the page was asked whether it may go
    bool askingClose_ = false;
    guint closeTimer_ = 0;
    std::vector<std::pair<JSCValue*, WebKitScriptMessageReply*>> early_;
    heldEvents pending_;
    int crashes_ = 0;
    struct {
        bool valid = false;
        guint button = 0;
        double x = 0, y = 0;
        guint32 time = 0;
    } press_;
};

core::Result<void> WindowShell::run() {
    if (!opts_.window.appName.empty()) g_set_prgname(opts_.window.appName.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* x = std::getenv("DISPLAY");
        const char* wl = std::getenv("WAYLAND_DISPLAY");
        if ((!x || !*x) && (!wl || !*wl)) return core::fail("cannot open the window: no display (DISPLAY is not set)");
        return core::fail(std::string("cannot open the window: cannot open display ") + (x && *x ? x : wl));
    }
    build();
    // Taken before the window shows, so that a stop asked for at any time closes it the usual
    // way; one that comes while the application starts waits for the start-up hook.
    auto stop = +[](gpointer self) -> gboolean {
        auto* w = static_cast<WindowShell*>(self);
        if (!w->started_) w->stopAsked_ = true;
        else if (w->window_) gtk_widget_destroy(w->window_);
        return G_SOURCE_REMOVE;
    };
    guint sigint = g_unix_signal_add(SIGINT, stop, this);
    guint sigterm = g_unix_signal_add(SIGTERM, stop, this);

    // The web and network processes start with the load, so they come up while the
    // application starts; its calls wait for the start-up hook all the same.
    webkit_web_view_load_uri(view_, kStartURI);
    gtk_widget_show_all(window_);
    if (opts_.startup) opts_.startup(*this);
    started_ = true;
    for (auto [value, reply] : std::exchange(early_, {})) {
        onMessage(value, reply);
        g_object_unref(value);
        webkit_script_message_reply_unref(reply);
    }

    if (stopAsked_) {
        g_idle_add(
            +[](gpointer self) -> gboolean {
                auto* w = static_cast<WindowShell*>(self);
                if (w->window_) gtk_widget_destroy(w->window_);
                return G_SOURCE_REMOVE;
            },
            this);
    }
    gtk_main();

    // The sources may already be gone (the signal that closed the window removed its own).
    if (GSource* s = g_main_context_find_source_by_id(nullptr, sigint)) g_source_destroy(s);
    if (GSource* s = g_main_context_find_source_by_id(nullptr, sigterm)) g_source_destroy(s);
    pool_.drain(kCloseGrace);
    return {};
}

void WindowShell::close() {
    std::vector<std::shared_ptr<DialogWait>> dialogs;
    {
        std::lock_guard lk(shared_->mu);
        shared_->open = false;
        dialogs.swap(shared_->dialogs);
    }
    for (auto& d : dialogs) d->finish(core::fail("the window was closed"));
    stopCloseTimer();
    view_ = nullptr;
    window_ = nullptr;
    gtk_main_quit();
}

void WindowShell::makeWindow() {
    const WindowOptions& w = opts_.window;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
    if (!w.appName.empty()) gtk_window_set_icon_name(GTK_WINDOW(window_), w.appName.c_str());
    if (w.width > 0 && w.height > 0) gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
    if (w.minWidth > 0 || w.minHeight > 0) {
        GdkGeometry g = {};
        g.min_width = w.minWidth;
        g.min_height = w.minHeight;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    // The window under the view takes the colour without its alpha, so a nearly transparent
    // view shows that colour (not the theme's grey) until the page paints its own background.
    {
        gtk_widget_set_name(window_, "keelpost-window");
        std::string css = "#keelpost-window { background-color: rgb(" + std::to_string(w.background.r) + "," +
                          std::to_string(w.background.g) + "," + std::to_string(w.background.b) + "); }";
        GObjectRef<GtkCssProvider> provider(gtk_css_provider_new());
        gtk_css_provider_load_from_data(provider.p, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider.p),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) { static_cast<WindowShell*>(self)->close(); }), this);
    g_signal_connect(
        window_, "delete-event",
        G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean { return static_cast<WindowShell*>(self)->askToClose(); }), this);
}

// The user closing the window asks the page first, so that unsaved work is asked about (its
// beforeunload handler makes the view put the question); the view answers with "close". A page
// that says nothing in time is closed all the same: a stuck page must not keep the window open.
// Signals and the end of the session close without asking.
gboolean WindowShell::askToClose() {
    if (!view_ || !started_) return FALSE;
    if (closing_) return askingClose_;  // a second close while nothing is asked: close now
    closing_ = true;
    closeTimer_ = g_timeout_add(
        kCloseAnswerMs,
        +[](gpointer self) -> gboolean {
            auto* w = static_cast<WindowShell*>(self);
            w->closeTimer_ = 0;
            if (w->window_) gtk_widget_destroy(w->window_);
            return G_SOURCE_REMOVE;
        },
        this);
    webkit_web_view_try_close(view_);
    return TRUE;
}

void WindowShell::stopCloseTimer() {
    if (closeTimer_) g_source_remove(closeTimer_);
    closeTimer_ = 0;
}

// An ephemeral context: the page keeps nothing on disk between runs. Its files come from our
// own scheme, which the context treats as secure and allowed to share with itself.
WebKitWebContext* WindowShell::makeContext() {
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    // One page from memory, never navigated away from: nothing worth keeping in caches.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        context, kScheme, +[](WebKitURISchemeRequest* r, gpointer self) { static_cast<WindowShell*>(self)->serve(r); }, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    return context;
}

// The bridge: the injected script and the message handler its calls arrive on.
WebKitUserContentManager* WindowShell::makeBridge() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "keelpost", nullptr);
    g_signal_connect(
        content, "script-message-with-reply-received::keelpost",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
            auto* w = static_cast<WindowShell*>(self);
            if (w->started_) w->onMessage(value, reply);
            else w->holdMessage(value, reply);
            return TRUE;
        }),
        this);
    const char* allow[] = {"keelpost://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    return content;
}

void WindowShell::makeView() {
    GObjectRef<WebKitWebContext> context(makeContext());
    GObjectRef<WebKitUserContentManager> content(makeBridge());
    GObjectRef<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.p, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings.p, TRUE);
    const char* devtools = std::getenv("KEELPOST_DEVTOOLS");
    webkit_settings_set_enable_developer_extras(settings.p, devtools && *devtools && std::string_view(devtools) != "0");
    if (!usableGPU()) webkit_settings_set_hardware_acceleration_policy(settings.p, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.p, "user-content-manager", content.p, "settings", settings.p, nullptr));
    const Colour& c = opts_.window.background;
    GdkRGBA rgba = {c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(view_, &rgba);
}

// What the view may do on its own: navigate, open windows, show menus and dialogs.
void WindowShell::connectView() {
    g_signal_connect(view_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer self) -> gboolean {
                         return static_cast<WindowShell*>(self)->decide(d, t);
                     }),
                     this);
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                         auto* w = static_cast<WindowShell*>(self);
                         w->stopCloseTimer();
                         if (w->window_) gtk_widget_destroy(w->window_);
                     }),
                     this);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                         // A new document has not subscribed to anything yet.
                         if (e == WEBKIT_LOAD_STARTED) static_cast<WindowShell*>(self)->ready_ = false;
                     }),
                     this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer self) {
                         auto* w = static_cast<WindowShell*>(self);
                         if (++w->crashes_ <= 3) webkit_web_view_load_uri(v, kStartURI);
                     }),
                     this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                         auto* w = static_cast<WindowShell*>(self);
                         if (e->type == GDK_BUTTON_PRESS && e->button == GDK_BUTTON_PRIMARY) {
                             w->press_.valid = true;
                             w->press_.button = e->button;
                             w->press_.x = e->x_root;
                             w->press_.y = e->y_root;
                             w->press_.time = e->time;
                         }
                         return FALSE;
                     }),
                     this);
    // The page's confirm() and alert() are the application's own dialogs, not the web view's
    // bare ones titled with the page's address.
    g_signal_connect(view_, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer self) -> gboolean {
                         return static_cast<WindowShell*>(self)->scriptDialog(d);
                     }),
                     this);
    // Only text fields and selections get a menu; Back, Reload and friends make no sense here.
    g_signal_connect(view_, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) -> gboolean {
                         const char* devtools = std::getenv("KEELPOST_DEVTOOLS");
                         if (devtools && *devtools && std::string_view(devtools) != "0") return FALSE;
                         return !(webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit));
                     }),
                     nullptr);
}

void WindowShell::build() {
    makeWindow();
    makeView();
    connectView();
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

void WindowShell::serve(WebKitURISchemeRequest* request) {
    const Asset* a = isAppURI(webkit_uri_scheme_request_get_uri(request))
                         ? findAsset(opts_.assets, webkit_uri_scheme_request_get_path(request))
                         : nullptr;
    if (!a) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    GObjectRef<GInputStream> stream(g_memory_input_stream_new_from_data(a->body.data(), static_cast<gssize>(a->body.size()), nullptr));
    GObjectRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.p, static_cast<gint64>(a->body.size())));
    const std::string mime(a->mime);
    webkit_uri_scheme_response_set_content_type(response.p, mime.c_str());
    webkit_uri_scheme_response_set_status(response.p, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace the response's own type; without it here, nosniff refuses the styles.
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.p, headers);
    webkit_uri_scheme_request_finish_with_response(request, response.p);
}

gboolean WindowShell::scriptDialog(WebKitScriptDialog* script) {
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
    bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
    if (type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_ALERT && !leaving) return FALSE;
    bool confirm = type != WEBKIT_SCRIPT_DIALOG_ALERT;
    // The page's own text for leaving is not shown by any engine; the window says what is lost.
    std::string message = leaving ? kCloseQuestion : webkit_script_dialog_get_message(script);
    if (leaving) {
        // The user decides now; no timer closes the window under the question.
        stopCloseTimer();
        askingClose_ = true;
    }
    ConfirmButton button = confirm ? confirmButton(message) : ConfirmButton{"OK", false};
    // "Delete db and all its data? This cannot be undone." reads as a question and a note under it.
    std::string primary = message, secondary;
    if (size_t q = message.find("? "); q != std::string::npos) {
        primary = message.substr(0, q + 1);
        secondary = std::string(core::trim(std::string_view(message).substr(q + 2)));
    }
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_WINDOW(window_), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               !confirm             ? GTK_MESSAGE_INFO
                               : button.destructive ? GTK_MESSAGE_WARNING
                                                    : GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", primary.c_str());
    if (!secondary.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), opts_.window.title.c_str());
    if (confirm) gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
    GtkWidget* accept = gtk_dialog_add_button(GTK_DIALOG(dialog), button.label.c_str(), GTK_RESPONSE_ACCEPT);
    gtk_style_context_add_class(gtk_widget_get_style_context(accept), button.destructive ? "destructive-action" : "suggested-action");
    // Enter must not delete anything by accident.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), button.destructive ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);

    // The page waits until the dialog is closed, however that happens (the window closing included).
    g_object_set_data_full(
        G_OBJECT(dialog), "keelpost-script-dialog", webkit_script_dialog_ref(script), +[](gpointer d) {
            auto* s = static_cast<WebKitScriptDialog*>(d);
            webkit_script_dialog_close(s);
            webkit_script_dialog_unref(s);
        });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer self) {
                         auto* s = static_cast<WebKitScriptDialog*>(g_object_get_data(G_OBJECT(d), "keelpost-script-dialog"));
                         auto type = s ? webkit_script_dialog_get_dialog_type(s) : WEBKIT_SCRIPT_DIALOG_ALERT;
                         if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
                             webkit_script_dialog_confirm_set_confirmed(s, response == GTK_RESPONSE_ACCEPT);
                         if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
                             // Kept: the next close asks again. Let go: the view answers with "close".
                             auto* w = static_cast<WindowShell*>(self);
                             w->askingClose_ = false;
                             if (response != GTK_RESPONSE_ACCEPT) w->closing_ = false;
                         }
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     this);
    gtk_widget_show_all(dialog);
    return TRUE;
}

gboolean WindowShell::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && isAppURI(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Another origin never loads here; a link the user clicked goes to the browser instead.
    if (uri && webkit_navigation_action_is_user_gesture(action) && isBrowserURI(uri)) openURL(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WindowShell::holdMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
    early_.emplace_back(JSC_VALUE(g_object_ref(value)), webkit_script_message_reply_ref(reply));
}

void WindowShell::onMessage(JSCValue* value, WebKitScriptMessageReply* reply) {
    // Message handlers are visible to every frame of whatever the view shows.
    if (!atAppOrigin()) {
        webkit_script_message_reply_return_error_message(reply, "refused: not the application's page");
        return;
    }
    json msg;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        msg = json::parse(text, nullptr, false);
        g_free(text);
    }
    const std::string kind = msg.is_array() && !msg.empty() && msg[0].is_string() ? msg[0].get<std::string>() : "";
    if (kind == "ready") {
        setReady();
    } else if (kind == "drag") {
        beginDrag();
    } else if (kind == "call" && msg.size() == 3 && msg[1].is_string()) {
        call(msg[1].get<std::string>(), std::move(msg[2]), value, reply);
        return;
    } else {
        webkit_script_message_reply_return_error_message(reply, "bad message");
        return;
    }
    GObjectRef<JSCValue> null(jsc_value_new_null(jsc_value_get_context(value)));
    webkit_script_message_reply_return_value(reply, null.p);
}

// Most calls take microseconds, yet handing the answer to the main loop costs a wake-up of
// its own, about as much as the hop to the worker. So the main thread waits a moment for a
// call and answers it at once when it is quick; a slower one is answered from the main loop
// when done. Whichever side comes second answers: the worker moves `state` from running to
// done, the main thread from running to gone.
struct CallState {
    enum { running, done, gone };
    std::atomic<int> state{running};
    bool ok = false;
    std::string text;
};

void WindowShell::call(std::string name, json args, JSCValue* value, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    JSCContext* jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    if (opts_.methods && opts_.methods->runs(name) == Runs::atOnce) {
        core::Result<json> r = opts_.methods->invoke(name, args);
        answer(reply, jsc, r.has_value(), r ? jsonText(*r) : r.error().text());
        traceCall(name);
        return;
    }
    auto st = std::make_shared<CallState>();
    pool_.submit([this, shared = shared_, st, name, args = std::move(args), reply, jsc] {
        core::Result<json> r = opts_.methods ? opts_.methods->invoke(name, args) : core::fail("unknown method " + name);
        st->ok = r.has_value();
        st->text = st->ok ? jsonText(*r) : r.error().text();
        int running = CallState::running;
        if (st->state.compare_exchange_strong(running, CallState::done, std::memory_order_acq_rel)) return;
        postMain(shared, [this, reply, jsc, st, name] {
            answer(reply, jsc, st->ok, st->text);
            traceCall(name);
        });
    });
    const auto until = std::chrono::steady_clock::now() + kQuickCall;
    // Yielding hands this core to the worker on a busy machine; on an idle one it returns at once.
    while (st->state.load(std::memory_order_acquire) == CallState::running && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    int running = CallState::running;
    if (st->state.compare_exchange_strong(running, CallState::gone, std::memory_order_acq_rel)) return;
    answer(reply, jsc, st->ok, st->text);
    traceCall(name);
}

void WindowShell::answer(WebKitScriptMessageReply* reply, JSCContext* jsc, bool ok, const std::string& text) {
    if (!atAppOrigin()) {
        webkit_script_message_reply_return_error_message(reply, "refused: not the application's page");
    } else if (!ok) {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
    } else {
        // The result goes back as its JSON text and the page parses it: one string to copy,
        // where a value built here would be parsed, then serialised again to cross over.
        GObjectRef<JSCValue> v(jsc_value_new_string(jsc, text.c_str()));
        webkit_script_message_reply_return_value(reply, v.p);
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(jsc);
}

void WindowShell::emit(const std::string& name, const json& value) {
    std::string script = "window.__keelpostDispatch && window.__keelpostDispatch(" + scriptJSON(name) + "," + scriptJSON(value) + ")";
    postMain(shared_, [this, script = std::move(script)]() mutable { deliver(std::move(script)); });
}

void WindowShell::deliver(std::string script) {
    if (!ready_ || !view_) {
        pending_.push(std::move(script));
        return;
    }
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void WindowShell::setReady() {
    ready_ = true;
    for (auto& s : pending_.take()) deliver(std::move(s));
}

void WindowShell::beginDrag() {
    if (!press_.valid || !window_) return;
    press_.valid = false;
    // The page answers after the button may already be up; a move started then would stick.
    GdkWindow* gw = gtk_widget_get_window(window_);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkModifierType mask = GdkModifierType(0);
    if (gw && pointer) gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) return;
    gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_.button), static_cast<gint>(press_.x),
                               static_cast<gint>(press_.y), press_.time);
}

core::Result<std::string> WindowShell::chooseFolder(const std::string& title) {
    auto wait = std::make_shared<DialogWait>();
    {
        std::lock_guard lk(shared_->mu);
        if (!shared_->open) return core::fail("the window was closed");
        shared_->dialogs.push_back(wait);
    }
    if (std::this_thread::get_id() == mainThread_) {
        // Called from the start-up hook: the main loop cannot serve a request of its own thread.
        showDialog(wait, title);
        while (!wait->done) gtk_main_iteration();
    } else {
        postMain(shared_, [this, wait, title] { showDialog(wait, title); });
    }
    auto result = wait->wait();
    std::lock_guard lk(shared_->mu);
    std::erase(shared_->dialogs, wait);
    return result;
}

void WindowShell::showDialog(const std::shared_ptr<DialogWait>& wait, const std::string& title) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), window_ ? GTK_WINDOW(window_) : nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* held = new std::shared_ptr<DialogWait>(wait);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto& w = *static_cast<std::shared_ptr<DialogWait>*>(data);
            std::string path;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                    path = f;
                    g_free(f);
                }
            }
            w->finish(path);
            g_object_unref(d);
        }),
        held, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<DialogWait>*>(data); }, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void WindowShell::openURL(const std::string& url) {
    if (!isBrowserURI(url)) return;
    postMain(shared_, [this, url] {
        GError* err = nullptr;
        if (!gtk_show_uri_on_window(window_ ? GTK_WINDOW(window_) : nullptr, url.c_str(), GDK_CURRENT_TIME, &err)) g_clear_error(&err);
    });
}

}  // namespace

core::Result<void> runWindow(const Options& opts) {
    // The application keeps the context it was given at start-up, and its own threads may
    // still emit after the window closed; the shell object therefore lives to the end.
    auto* shell = new WindowShell(opts);
    auto result = shell->run();
    static std::vector<WindowShell*> retired;
    retired.push_back(shell);
    return result;
}

}  // namespace shell
