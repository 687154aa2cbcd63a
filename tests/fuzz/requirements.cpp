// "requirements.txt": any text, read by the Python detectors of a folder that also has a
// Django entry point and an app module. Whatever they find, the plan's manifest and compose
// text hold up.

#include "manifest_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    detect::MapTree tree{{"requirements.txt", std::string(fuzz::bytes(data, size))},
                         {"manage.py", "import os\n"},
                         {"mysite/wsgi.py", "application = get_wsgi_application()\n"},
                         {"main.py", "from fastapi import FastAPI\napp = FastAPI()\n"}};
    fuzz::checkAnalysis(tree);
    return 0;
}
