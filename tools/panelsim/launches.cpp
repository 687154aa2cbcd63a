// Launching a repository of a connected Git account straight on the panel, with no clone on
// the user's computer: the panel reads the repository's files with the project's own
// detection, then one operation creates what the app needs and builds and deploys it.
//
//   POST /launches/analyze {connection_id, repository_id, repository, branch, path}
//        → {plan, branch, commit}; path null or empty: the whole repository
//   POST /launches {connection_id, repository_id, branch, commit, project, environment,
//                   server_id, auto_deploy, plan, services: [{type, binding, use}], domains,
//                   secrets: {NAME: value}}
//        → 202 {operation_id}
//
// The operation's steps, in order (operations.cpp says how they move on):
//   analyze   reads the commit again, for a free port of the server
//   project   the project (its repository_url the repository's https_url), the environment
//             and the environment's configuration
//   services  a binding per need: "use" names a shared service, or is "new" (a shared one
//             is started on the server) or "dedicated"
//   secrets   generates what the plan generates, stores what was typed
//   domains   each address routed to the app on the server
//   build     a build that deploys; a commit already built deploys its image again
// From there the build and its deployment move on as builds.cpp says ("build_script",
// "deployment_script", …). The steps go through the panel's own routes, so they refuse what
// those refuse: no builder, a domain routed elsewhere, …

#include <algorithm>
#include <optional>
#include <regex>
#include <variant>

#include "core/text.hpp"
#include "launch.hpp"
#include "progress.hpp"

namespace panelsim {

namespace {

const std::vector<std::string> launchSteps = {"analyze", "project", "services", "secrets", "domains", "build"};

bool validName(const std::string& s) {
    static const std::regex pattern("[a-z0-9][a-z0-9-]*");
    return s.size() <= 63 && std::regex_match(s, pattern);
}

bool validDomain(const json& v) {
    static const std::regex pattern("([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\\.)+[a-z]{2,63}");
    return v.is_string() && v.get<std::string>().size() <= 253 && std::regex_match(v.get<std::string>(), pattern);
}

bool validSecretName(const std::string& s) {
    static const std::regex pattern("[A-Z_][A-Z0-9_]*");
    return std::regex_match(s, pattern);
}

Reply invalid(std::string message) { return error(422, "VALIDATION_ERROR", std::move(message)); }

json* findServer(json& state, const json& id) {
    for (auto& s : listOf(state, "servers"))
        if (s.is_object() && s.contains("id") && !id.is_null() && idText(s["id"]) == idText(id)) return &s;
    return nullptr;
}

// The repository a body names, or the error to answer.
std::variant<json*, Reply> bodyRepository(Call& c) {
    std::string connection = idText(c.body.value("connection_id", json()));
    if (!findRecord(listOf(c.state, "git_connections"), connection)) return notFound("git connection " + connection + " not found");
    std::string id = idText(c.body.value("repository_id", json()));
    json* repo = findRepository(c.state, connection, id);
    if (!repo)
        return notFound("repository " + (textField(c.body, "repository").empty() ? id : textField(c.body, "repository")) + " not found");
    return repo;
}

Reply analyze(Call& c) {
    if (!c.body.is_object()) return invalid("the body must be an object");
    auto found = bodyRepository(c);
    if (auto* r = std::get_if<Reply>(&found)) return *r;
    json& repo = *std::get<json*>(found);
    json branch = c.body.value("branch", json()), path = c.body.value("path", json());
    if (!branch.is_null() && !branch.is_string()) return invalid("branch must be a text");
    if (!path.is_null() && !path.is_string()) return invalid("path must be a text or null");
    std::string name =
        branch.is_string() && !branch.get<std::string>().empty() ? branch.get<std::string>() : textField(repo, "default_branch");
    Branch b = findBranch(repo, name);
    if (b.name.empty()) return notFound("branch " + name + " not found in " + textField(repo, "repository"));
    auto plan = analyzeBranch(repo, b, path.is_string() ? path.get<std::string>() : "", 0);
    if (!plan) return error(422, "ANALYSIS_FAILED", plan.error().text());
    return ok({{"plan", *plan}, {"branch", b.name}, {"commit", b.commit}});
}

// What a launch asks for, checked before anything is made; the error to answer, or none.
std::optional<Reply> check(Call& c, json& repo, json& in) {
    const json& b = c.body;
    Branch br = findBranch(repo, textField(b, "branch"));
    if (br.name.empty()) return notFound("branch " + textField(b, "branch") + " not found in " + textField(repo, "repository"));
    if (textField(b, "commit").empty()) return invalid("commit is required");
    if (textField(b, "commit") != br.commit)
        return invalid("commit " + textField(b, "commit") + " is not the head of branch " + br.name + "; analyze again");

    for (const char* key : {"project", "environment"})
        if (!validName(textField(b, key)))
            return invalid(std::string(key) + " must hold only small letters, digits and dashes, and begin with a letter or digit");
    json* server = findServer(c.state, b.value("server_id", json()));
    if (!server) return invalid("server " + idText(b.value("server_id", json())) + " not found");
    if (server->value("status", json()) != "online")
        return error(409, "SERVER_OFFLINE", "server " + textField(*server, "name") + " is not online");

    json plan = b.value("plan", json());
    if (!plan.is_object()) return invalid("plan is required");
    if (textField(plan, "stack").empty() || textField(plan, "stack") == "unknown")
        return invalid("the plan does not say how the app runs; add a Dockerfile to the repository");
    json autoDeploy = b.value("auto_deploy", json(true));
    if (!autoDeploy.is_boolean()) return invalid("auto_deploy must be true or false");

    json services = b.value("services", json());
    if (services.is_null()) services = json::array();
    if (!services.is_array()) return invalid("services must be a list");
    for (auto& s : services) {
        std::string type = textField(s, "type"), use = textField(s, "use");
        bool known = false;
        for (auto& t : listOf(c.state, "service_types")) known = known || textField(t, "type") == type;
        if (!known) return invalid("unknown service type " + type);
        if (textField(s, "binding").empty()) return invalid("a service needs the name of its binding");
        if (use == "new" || use == "dedicated") continue;
        json* shared = findRecord(listOf(c.state, "services"), use);
        if (use.empty() || !shared || textField(*shared, "name") != use) return invalid("service " + use + " not found");
        if (textField(*shared, "type") != type) return invalid("service " + use + " is not a " + type + " service");
    }

    json domains = b.value("domains", json()), unique = json::array();
    if (domains.is_null()) domains = json::array();
    if (!domains.is_array()) return invalid("domains must be a list");
    for (auto& d : domains) {
        if (!validDomain(d)) return invalid(idText(d) + " is not a domain name in small letters");
        if (std::find(unique.begin(), unique.end(), d) == unique.end()) unique.push_back(d);
    }

    json secrets = b.value("secrets", json());
    if (secrets.is_null()) secrets = json::object();
    if (!secrets.is_object()) return invalid("secrets must be a map of names to values");
    for (auto& [name, value] : secrets.items()) {
        if (!validSecretName(name)) return invalid("secret name " + name + " must be capital letters, digits and _");
        if (!value.is_string()) return invalid("the value of " + name + " must be a text");
    }

    std::string project = textField(b, "project"), env = textField(b, "environment");
    if (json* p = findRecord(listOf(c.state, "projects"), project);
        p && textField(*p, "name") == project && textField(*p, "repository_url") != textField(repo, "https_url"))
        return error(409, "CONFLICT", "project " + project + " already exists and deploys another repository");
    if (runningOperation(c.state, project, env))
        return error(409, "LAUNCH_RUNNING", "a launch of " + project + "/" + env + " is already running");

    in = {{"connection_id", repo.value("connection_id", json())},
          {"repository_id", repo.value("id", json())},
          {"repository", textField(repo, "repository")},
          {"https_url", repo.value("https_url", json())},
          {"branch", br.name},
          {"commit", br.commit},
          {"project", project},
          {"environment", env},
          {"server_id", (*server)["id"]},
          {"server_name", textField(*server, "name")},
          {"auto_deploy", autoDeploy},
          {"plan", plan},
          {"services", services},
          {"domains", unique},
          {"secrets", secrets}};
    return std::nullopt;
}

Reply launch(Call& c) {
    if (!c.body.is_object()) return invalid("the body must be an object");
    auto found = bodyRepository(c);
    if (auto* r = std::get_if<Reply>(&found)) return *r;
    json in;
    if (auto refused = check(c, *std::get<json*>(found), in)) return *refused;
    std::string what = in["repository"].get<std::string>() + " at " + in["commit"].get<std::string>().substr(0, 7) + " (" +
                       in["branch"].get<std::string>() + ") to " + in["project"].get<std::string>() + "/" +
                       in["environment"].get<std::string>() + " on " + in["server_name"].get<std::string>();
    json& op = startOperation(c.state, "launch", launchSteps, std::move(in));
    std::string id = op["id"];
    logEvent(c.state, id, "log", "Launching " + what);
    return ok({{"operation_id", id}}, 202);
}

// The panel's own routes, which the steps call on the caller's behalf.
const Router& panel() {
    static const Router routes = [] {
        Router r;
        addAll(r);
        return r;
    }();
    return routes;
}

// One launch's step at work.
struct Step {
    Call& c;
    const std::string& op;
    json& in;

    std::string s(const char* key) const { return textField(in, key); }
    std::string envPath() const { return "/projects/" + s("project") + "/environments/" + s("environment"); }
    void say(const std::string& message) const { logEvent(c.state, op, "log", message); }
    Reply call(const std::string& method, const std::string& path, json body = nullptr) const {
        Call sub{method, path, {}, {}, std::move(body), {}, c.token, c.state};
        return panel().dispatch(sub);
    }
    static std::string refusal(const Reply& r) {
        return r.status < 300 ? "" : r.data.value("message", std::string("the panel refused (") + std::to_string(r.status) + ")");
    }

    std::string analyze() const {
        json* repo = findRepository(c.state, idText(in["connection_id"]), idText(in["repository_id"]));
        Branch br = repo ? findBranch(*repo, s("branch")) : Branch{};
        if (br.name.empty()) return "branch " + s("branch") + " of " + s("repository") + " is gone";
        if (br.commit != s("commit")) return "branch " + br.name + " moved on to " + br.commit.substr(0, 7) + "; analyze again";
        Reply free = call("GET", "/servers/" + idText(in["server_id"]) + "/free-port");
        if (auto no = refusal(free); !no.empty()) return no;
        json port = free.data.value("port", json());
        if (!port.is_number_integer()) return "server " + s("server_name") + " has no free port";
        std::string path = textField(in["plan"], "path");
        auto plan = analyzeBranch(*repo, br, path.empty() ? "." : path, port.get<int64_t>());
        if (!plan) return plan.error().text();
        in["port"] = port;
        in["config"] = (*plan)["config"];
        say("Read " + s("repository") + " at " + s("commit").substr(0, 7) + ": " + textField(*plan, "summary"));
        say("The app will listen on 127.0.0.1:" + idText(port) + " on " + s("server_name"));
        return "";
    }

    std::string project() const {
        std::string name = s("project"), env = s("environment");
        if (!findRecord(listOf(c.state, "projects"), name)) {
            if (auto no = refusal(call("POST", "/projects", {{"name", name}, {"repository_url", in["https_url"]}})); !no.empty()) return no;
            say("Created project " + name);
        } else {
            say("Project " + name + " exists; launching it again");
        }
        if (!findEnvironment(c.state, name, env)) {
            json body = {
                {"name", env}, {"kind", env == "production" || env == "prod" ? "production" : "staging"}, {"server_id", in["server_id"]}};
            if (auto no = refusal(call("POST", "/projects/" + name + "/environments", body)); !no.empty()) return no;
            say("Created environment " + env + " on " + s("server_name"));
        }
        json config = in["config"].is_object() ? in["config"] : json::object();
        json& registries = listOf(c.state, "registries");
        if (!registries.empty() && registries[0].is_object()) {
            const json* chosen = &registries[0];
            for (auto& r : registries)
                if (textField(r, "name") == "keelpost") chosen = &r;
            config["image"] = {{"repository", textField(*chosen, "host") + "/" + name + "/app"},
                               {"registry", chosen->value("name", json())}};
        }
        if (auto no = refusal(call("PATCH", envPath(), {{"config", config}})); !no.empty()) return no;
        json* e = findEnvironment(c.state, name, env);
        (*e)["branch"] = in["branch"];
        (*e)["auto_deploy"] = in["auto_deploy"];
        if (json* repo = findRepository(c.state, idText(in["connection_id"]), idText(in["repository_id"]))) (*repo)["project"] = name;
        if (in["auto_deploy"] == true) say("Every push to " + s("branch") + " deploys " + name + "/" + env);
        return "";
    }

    // A shared service's name for a new one: its type and the project, numbered when taken.
    std::string newServiceName(const std::string& type) const {
        std::string base = (type + "-" + s("project")).substr(0, 56);
        while (base.ends_with("-")) base.pop_back();
        std::string name = base;
        for (int n = 2; findRecord(listOf(c.state, "services"), name); n++) name = base + "-" + std::to_string(n);
        return name;
    }

    std::string services() const {
        if (in["services"].empty()) say("No database or cache needed");
        for (auto& need : in["services"]) {
            std::string type = textField(need, "type"), binding = textField(need, "binding"), use = textField(need, "use");
            bool bound = false;
            for (auto& b : listOf(c.state, "bindings"))
                bound = bound || (textField(b, "project") == s("project") && textField(b, "environment") == s("environment") &&
                                  textField(b, "name") == binding);
            if (bound) {
                say(type + ": binding " + binding + " is kept");
                continue;
            }
            json body = {{"name", binding}};
            std::string said;
            if (use == "dedicated") {
                body["isolation"] = "dedicated";
                body["type"] = type;
                said = type + ": one only for " + s("project") + "/" + s("environment");
            } else if (use == "new") {
                std::string name = newServiceName(type);
                json made = {{"name", name}, {"type", type}, {"server_id", in["server_id"]}};
                if (auto no = refusal(call("POST", "/services", made)); !no.empty()) return no;
                body["service"] = name;
                said = type + ": new shared " + name + " on " + s("server_name");
            } else {
                body["service"] = use;
                said = type + ": shared " + use;
            }
            if (auto no = refusal(call("POST", envPath() + "/bindings", body)); !no.empty()) return no;
            say(said + " (binding " + binding + ")");
        }
        return "";
    }

    std::string secrets() const {
        bool any = false;
        std::vector<std::string> fromBindings;
        for (auto& secret : in["plan"].value("secrets", json::array())) {
            std::string name = textField(secret, "name"), source = textField(secret, "source");
            if (name.empty()) continue;
            any = true;
            if (source == "generate") {
                Reply r = call("POST", envPath() + "/secrets/" + name + "/generate", {{"kind", textField(secret, "kind")}});
                if (auto no = refusal(r); !no.empty()) return no;
                say("Generated " + name);
            } else if (source == "binding") {
                fromBindings.push_back(name);
            } else if (textField(in["secrets"], name.c_str()).empty()) {
                say(name + " is not set yet; set it in the panel when the app needs it");
            }
        }
        if (!fromBindings.empty()) say("From the service bindings: " + core::join(fromBindings, ", "));
        for (auto& [name, value] : in["secrets"].items()) {
            if (value.get<std::string>().empty()) continue;
            any = true;
            if (auto no = refusal(call("PUT", envPath() + "/secrets/" + name, {{"value", value}})); !no.empty()) return no;
            say("Stored " + name);
        }
        if (!any) say("No secrets needed");
        return "";
    }

    std::string domains() const {
        std::string upstream = "127.0.0.1:" + idText(in["port"]);
        if (in["domains"].empty()) say("No address yet; add one in the panel to open the app from the internet");
        for (auto& d : in["domains"]) {
            std::string name = d.get<std::string>();
            json id;
            if (json* known = findRecord(listOf(c.state, "domains"), name)) {
                id = (*known)["id"];
            } else {
                Reply made = call("POST", "/domains", {{"name", name}, {"edge_server_id", in["server_id"]}});
                if (auto no = refusal(made); !no.empty()) return no;
                id = made.data["id"];
            }
            json route = {{"upstream_type", "workload"}, {"upstreams", {upstream}}, {"replace", false}};
            Reply r = call("POST", "/domains/" + idText(id) + "/routes", route);
            if (auto no = refusal(r); !no.empty()) return no;
            say(name + " → " + upstream + " (" + textField(r.data, "status") + ")");
        }
        return "";
    }

    std::string build() const {
        Reply r = call("POST", envPath() + "/builds", {{"commit", in["commit"]}, {"deploy", true}});
        std::string commit = s("commit");
        if (r.status < 300) {
            say("Build " + idText(r.data["id"]) + " of " + commit.substr(0, 7) + " queued");
            return "";
        }
        if (textField(r.data, "code") != "ALREADY_BUILT") return refusal(r);
        // The image of that commit is deployed again, through a build the view can follow.
        json& builds = listOf(c.state, "builds");
        json image;
        for (auto& b : builds)
            if (textField(b, "project") == s("project") && textField(b, "commit") == commit && textField(b, "status") == "completed")
                image = b.value("image", json());
        json rec = {{"id", nextId(builds)}, {"project", s("project")},  {"environment", s("environment")},
                    {"commit", commit},     {"deploy", true},           {"status", "completed"},
                    {"image", image},       {"deployment_id", nullptr}, {"error", nullptr}};
        builds.push_back(rec);
        say(commit.substr(0, 7) + " is already built (" + idText(image) + "); deploying that image");
        return "";
    }
};

}  // namespace

std::string runLaunchStep(Call& c, const std::string& operation, const std::string& step, json& input) {
    Step s{c, operation, input};
    if (step == "analyze") return s.analyze();
    if (step == "project") return s.project();
    if (step == "services") return s.services();
    if (step == "secrets") return s.secrets();
    if (step == "domains") return s.domains();
    if (step == "build") return s.build();
    return "";
}

void addLaunches(Router& r) {
    r.add("POST", "/launches/analyze", analyze);
    r.add("POST", "/launches", launch);
}

}  // namespace panelsim
