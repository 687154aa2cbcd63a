// "composer.json": any text, read by the lenient record reader and by detection. The reader
// accepts and fills exactly what the reader it replaced (built on nlohmann's parser) does; a
// record that reads is written as JSON that reads back the same; detection over a Laravel
// project holding the file gives a plan whose manifest and compose text hold up.

#include "../detect/json_oracle.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "detect/project.hpp"
#include "manifest_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::bytes(data, size);
    detect::composerJSON composer, expected;
    bool ok = detect::decodeJSON(text, composer);
    fuzz::check(ok == oracle::decodeJSON(text, expected),
                ok ? "the reader accepts what the old one refused" : "the reader refuses what the old one accepted");
    fuzz::check(composer.Require == expected.Require && composer.RequireDev == expected.RequireDev,
                "the reader fills the record differently from the old one");
    if (ok) {
        std::string repaired = core::validUtf8(text) ? std::string(text) : core::toValidUtf8(text);
        fuzz::check(nlohmann::json::accept(repaired), "text that is not JSON was read");
        auto written = core::encodeJSON(
            nlohmann::ordered_json{{"require", oracle::object(composer.Require)}, {"require-dev", oracle::object(composer.RequireDev)}});
        fuzz::check(written.has_value(), "the record cannot be written");
        detect::composerJSON back;
        fuzz::check(detect::decodeJSON(*written, back) && back.Require == composer.Require && back.RequireDev == composer.RequireDev,
                    "the record reads back different", *written);
    }

    detect::MapTree tree{{"composer.json", std::string(text)},
                         {"artisan", "#!/usr/bin/env php\n"},
                         {"bootstrap/app.php", "<?php\nreturn Application::configure()->withRouting(health: '/up');\n"},
                         {"routes/console.php", "<?php\nSchedule::command('x')->daily();\n"}};
    fuzz::checkAnalysis(tree);
    return 0;
}
