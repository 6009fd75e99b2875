/*
 * Turns a pattern into the JSON object that pages are told of.
 */
#include "context/app_config.hpp"

namespace vatuno::context {

Json pattern_json(Pattern pattern) {
    JsonObject out;
    switch (pattern) {
    case Pattern::plain:
        out["pattern"] = "brownfield";
        break;
    }
    return out;
}

} // namespace vatuno::context
