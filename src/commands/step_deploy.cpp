// Step 10: the panel builds the recorded commit and deploys the image; the step follows both
// to their end, approves a held deployment on the user's word, and says where the app runs.

#include <re2/re2.h>

#include "commands/setup.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace commands {
namespace {

bool isOneOf(const std::string& s, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (s == n) return true;
    return false;
}

// A build's `error` as one line: its message when it has one, else its JSON text.
std::string errorText(const Value& err) {
    if (err.is_null()) return "the panel gave no reason";
    if (err.is_object()) {
        // A message of nothing but white space counts as none, and the JSON text below is used
        // instead.
        std::string message = std::string(core::trim(fieldText(err, "message")));
        if (!message.empty()) return message;
    }
    return fieldText(err);
}

// Unlike errorText(), this gives an empty string when there is no error object, so the callers'
// sentences can end without a reason.
std::string messageOf(const Value& rec) {
    auto err = rec.is_object() ? rec.find("error") : rec.end();
    if (err == rec.end() || !err->is_object()) return "";
    return fieldText(*err, "message");
}

}  // namespace

// Asks for a build of commit with deploy set, polls it, and hands the resulting deployment to
// followDeployment(). The number of polls has no limit: the loop ends on a final build status, a
// failed panel call or a failed wait.
core::Result<void> projectSetup::deploy() {
    if (opts.noDeploy) {
        say("  skipped (--no-deploy). Later: keelpost build create {} {} --commit {} --deploy\n", project, env, commit);
        return {};
    }

    auto build = callPanel("POST", envPath() + "/builds", Value{{"commit", commit}, {"deploy", true}});
    if (!build) {
        // The detail pointer is null when the error is not an APIError, so both codes are tested
        // behind it and other errors are passed on unchanged.
        const auto* api = build.error().detail<mcpserver::APIError>();
        if (api && api->Code == "ALREADY_BUILT") {
            // The image to deploy is read out of the message text: the capture takes what stands
            // inside the parentheses and insists on a full sha256 digest of 64 hex digits. Without
            // a match the panel's own error is returned and nothing is deployed.
            static const RE2 reference(R"(\(([^)]+@sha256:[0-9a-f]{64})\))");
            std::string image;
            if (!RE2::PartialMatch(api->Message, reference, &image)) return std::unexpected(build.error());
            say("  this commit is already built; deploying {}\n", image);
            auto d = callPanel("POST", envPath() + "/deployments", Value{{"image", image}});
            if (!d) return std::unexpected(d.error());
            return followDeployment(fieldText(*d, "id"));
        }
        if (api && api->Code == "NO_BUILDER")
            return core::fail(
                exitError(1, "no server can build images yet: in the panel open a server → Change roles over SSH → tick builder"));
        return std::unexpected(build.error());
    }

    say("  building {} … (follow the log in the panel: Projects → {})\n", firstN(commit, 12), project);
    const std::string path = "/builds/" + fieldText(*build, "id");
    for (;;) {
        if (auto w = wait(std::chrono::seconds(3)); !w) return w;
        auto b = callPanel("GET", path);
        if (!b) return std::unexpected(b.error());
        std::string status = fieldText(*b, "status");
        if (status == "failed" || status == "cancelled")
            return core::fail(exitError(1, fmt::format("build {}: {}", status, core::trim(messageOf(*b)))));
        if (status != "completed") {
            write(".");
            continue;
        }

        say("  built {}\n", fieldText(*b, "image"));
        Value last = *b;
        // A build can read "completed" before it shows a deployment_id, so it is looked at up to
        // 20 more times, one second apart. When the id is there from the start, the loop does not
        // run.
        for (int i = 0; i < 20 && fieldText(last, "deployment_id").empty(); i++) {
            if (auto w = wait(std::chrono::seconds(1)); !w) return w;
            // A failed look counts as one without a deployment id; the last answer stays the one to report.
            if (auto again = callPanel("GET", path)) last = *again;
        }
        std::string deployment = fieldText(last, "deployment_id");
        if (!deployment.empty()) return followDeployment(deployment);
        return core::fail("built, but the deployment did not start: " +
                          errorText(last.is_object() ? last.value("error", Value()) : Value()));
    }
}

// Polls one deployment until it ends, for a new build as well as for an already built image.
// Success is returned for "completed" and also when the user declines the approval, as the
// deployment then stays open for the panel.
core::Result<void> projectSetup::followDeployment(const std::string& id) {
    bool approved = false;
    const std::string path = "/deployments/" + id;
    for (;;) {
        auto d = callPanel("GET", path);
        if (!d) return std::unexpected(d.error());
        std::string status = fieldText(*d, "status");

        if (status == "completed") {
            write("\n  deployed.\n");
            // By now domains holds only the addresses that domain() routed to this app; when it is
            // empty, the local address and port are shown instead.
            if (!domains.empty())
                say("\n  Your app: https://{}\n  (TLS certificates are issued once DNS points to the server; this can take a few minutes.)\n",
                    domains.front());
            else
                say("\n  It runs on {} at 127.0.0.1:{}. Add a domain in the panel to open it from the internet.\n",
                    fieldText(server, "name"), port);
            return {};
        }
        // A rollback counts as a failure even when it worked, because the new version is then not
        // the one running.
        if (isOneOf(status, {"failed", "rejected", "cancelled", "rolled_back", "rollback_failed"}))
            return core::fail(
                exitError(1, fmt::format("deployment {}: {}. See Projects → {} in the panel, or the logs (Servers → {} → Logs)", status,
                                         messageOf(*d), project, fieldText(server, "name"))));

        // The approved flag keeps a status that still reads "awaiting_approval" after the POST
        // from asking and approving a second time; the loop then just waits, without printing a
        // dot.
        if (status == "awaiting_approval" && !approved) {
            if (!confirm("Production deployments need an approval. Approve and deploy now?", true)) {
                write("  waiting for an approval in the panel (Projects).\n");
                return {};
            }
            if (auto r = callPanel("POST", path + "/approve"); !r) return std::unexpected(r.error());
            approved = true;
            // The status is read again at once, without the three-second wait.
            continue;
        }
        if (status != "awaiting_approval") write(".");
        if (auto w = wait(std::chrono::seconds(3)); !w) return w;
    }
}

}  // namespace commands
