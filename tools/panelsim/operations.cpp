// Long-running operations (a launch is one): named steps that move on each time a client looks
// at the operation, and the events they leave behind.
//
//   "operation_steps_per_look": 2                 steps finished per look (1 by default)
//   "operation_failure": {"step": "secrets", "message": "…"}
//                                                 that step fails with the message, before it
//                                                 does anything; the operation fails with it
//
// A look at a queued operation starts it and its first step; each later look finishes the
// running step (doing what it stands for) and starts the next, until the last completes.
// After a failed step the others are "skipped". Events are kept in the order they happened;
// status changes are events of their own, beside the steps' messages.

#include "core/uuid.hpp"
#include "launch.hpp"

namespace panelsim {

namespace {

bool ended(const json& status) { return status == "completed" || status == "failed" || status == "cancelled"; }

json* findOperation(json& state, const std::string& id) {
    for (auto& op : listOf(state, "operations"))
        if (op.is_object() && idText(op.value("id", json())) == id) return &op;
    return nullptr;
}

void changeStatus(json& state, const std::string& op, const std::string& what, json& rec, const std::string& status) {
    std::string old = rec.value("status", std::string());
    rec["status"] = status;
    logEvent(state, op, "status_changed", what + ": " + old + " → " + status);
}

// The step's own work, by the operation's kind.
std::string runStep(Call& c, json& op, json& step) {
    std::string id = idText(op["id"]);
    json failure = c.state.value("operation_failure", json());
    if (failure.is_object() && failure.value("step", json()) == step["name"])
        return failure.value("message", std::string("the step failed"));
    json& input = c.state["operation_inputs"][id];
    if (op["kind"] == "launch") return runLaunchStep(c, id, step["name"].get<std::string>(), input);
    return "";
}

// One move: a queued operation starts; otherwise its running step finishes and the next starts.
void move(Call& c, json& op) {
    std::string id = idText(op["id"]);
    json& steps = op["steps"];
    auto startNext = [&] {
        for (auto& s : steps)
            if (s["status"] == "pending") return changeStatus(c.state, id, s["name"].get<std::string>(), s, "running");
        changeStatus(c.state, id, "operation", op, "completed");
    };
    if (op["status"] == "queued") {
        changeStatus(c.state, id, "operation", op, "running");
        return startNext();
    }
    for (auto& s : steps) {
        if (s["status"] != "running") continue;
        std::string name = s["name"].get<std::string>();
        if (std::string err = runStep(c, op, s); !err.empty()) {
            s["error"] = {{"message", err}};
            changeStatus(c.state, id, name, s, "failed");
            logEvent(c.state, id, "error", name + " failed: " + err);
            for (auto& rest : steps)
                if (rest["status"] == "pending") rest["status"] = "skipped";
            op["error"] = {{"message", err}};
            return changeStatus(c.state, id, "operation", op, "failed");
        }
        changeStatus(c.state, id, name, s, "completed");
        return startNext();
    }
    startNext();
}

Reply show(Call& c) {
    json* op = findOperation(c.state, c.params["id"]);
    if (!op) return notFound("operation " + c.params["id"] + " not found");
    json perLook = c.state.value("operation_steps_per_look", json(1));
    long long moves = perLook.is_number_integer() && perLook.get<long long>() > 0 ? perLook.get<long long>() : 1;
    // Starting a queued operation is a move of its own, which the first step's finish follows.
    for (long long i = 0; i < moves && !ended((*op)["status"]); i++) move(c, *op);
    return ok(*op);
}

Reply events(Call& c) {
    if (!findOperation(c.state, c.params["id"])) return notFound("operation " + c.params["id"] + " not found");
    auto number = [&](const char* name, long long fallback) -> long long {
        auto it = c.query.find(name);
        if (it == c.query.end()) return fallback;
        try {
            size_t used = 0;
            long long n = std::stoll(it->second, &used);
            return used == it->second.size() && n > 0 ? n : -1;
        } catch (const std::exception&) {
            return -1;
        }
    };
    long long perPage = number("per_page", 50), page = number("page", 1);
    if (perPage < 0) return error(422, "VALIDATION_ERROR", "per_page must be a whole number from 1 to 500");
    if (page < 0) return error(422, "VALIDATION_ERROR", "page must be a whole number from 1");
    perPage = std::min(perPage, 500LL);
    json& all = c.state["operation_events"][c.params["id"]];
    if (!all.is_array()) all = json::array();
    json out = json::array();
    for (long long i = (page - 1) * perPage; i < (long long)all.size() && i < page * perPage; i++) out.push_back(all[i]);
    return ok(out);
}

}  // namespace

json& startOperation(json& state, const std::string& kind, const std::vector<std::string>& steps, json input) {
    json list = json::array();
    for (auto& s : steps) list.push_back({{"name", s}, {"status", "pending"}, {"error", nullptr}});
    json op = {{"id", core::uuid4()},
               {"kind", kind},
               {"status", "queued"},
               {"project", input.value("project", json())},
               {"environment", input.value("environment", json())},
               {"steps", list},
               {"error", nullptr}};
    std::string id = op["id"];
    state["operation_inputs"][id] = std::move(input);
    state["operation_events"][id] = json::array();
    json& ops = listOf(state, "operations");
    ops.push_back(op);
    return ops.back();
}

void logEvent(json& state, const std::string& operation, const std::string& type, const std::string& message) {
    json& list = state["operation_events"][operation];
    if (!list.is_array()) list = json::array();
    list.push_back({{"id", list.size() + 1}, {"type", type}, {"message", message}});
}

const json* runningOperation(json& state, const std::string& project, const std::string& environment) {
    for (auto& op : listOf(state, "operations"))
        if (op.is_object() && op.value("project", json()) == project && op.value("environment", json()) == environment &&
            !ended(op.value("status", json())))
            return &op;
    return nullptr;
}

void addOperations(Router& r) {
    r.add("GET", "/operations/{id}", show);
    r.add("GET", "/operations/{id}/events", events);
}

}  // namespace panelsim
