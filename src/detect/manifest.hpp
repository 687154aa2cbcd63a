#pragma once
// The manifest file "keelpost.yml": how an app is built and run, written once from a detected
// plan and from then on the source of the plan.

#include <string_view>

#include "core/error.hpp"
#include "detect/plan.hpp"

namespace detect {

// The manifest for a plan: the plan's own when it was read from one, else a new one. Fails
// for a project that was not recognised.
core::Result<Manifest> ManifestOf(const Plan& plan);

// Reads manifest text. Unknown keys are ignored; an empty text gives an empty manifest. The
// error is the parser's or the decoder's message, without the file name.
core::Result<Manifest> readManifest(std::string_view text);

// How a YAML encoder at its default settings writes one text: plain, quoted, or (for a value
// over several lines) a literal block. `indent` is the column of the key the value belongs to;
// a literal block's lines are indented 4 more. The result starts with the text itself (or
// the block's "|"), without the blank after the key's colon.
std::string yamlScalar(std::string_view text, int indent, bool key = false);

}  // namespace detect
