#pragma once
// Init processing: https://urlpattern.spec.whatwg.org/#url-pattern-init-processing
#include "url/pattern.hpp"
#include "util/result.hpp"

#include <string_view>

namespace vatuno::url::urlpattern {

// A pattern keeps its texts; a URL input is canonicalised.
enum class InitType { Pattern, Url };

// https://urlpattern.spec.whatwg.org/#process-a-urlpatterninit
// start gives the values of the components that neither init nor its base
// URL sets.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type,
                                    const UrlPatternInit& start);

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_is_ipv6(std::string_view in);

} // namespace vatuno::url::urlpattern
