#include "url/glob.hpp"

namespace vatuno::url {

namespace {

// pieces: literal runs between stars. Without a leading star the first piece is
// anchored at the start, without a trailing star the last one at the end; the
// pieces in between are found left to right, each as early as possible, which
// is enough because a star absorbs whatever lies between two pieces.
template <class Pieces>
bool match_pieces(const Pieces& pieces, bool leading_star, bool trailing_star,
                  std::string_view text) {
    if (pieces.empty())
        return leading_star || text.empty();
    size_t first = 0;
    size_t last = pieces.size();
    size_t pos = 0;
    size_t end = text.size();
    if (!leading_star) {
        std::string_view p = pieces.front();
        if (!text.starts_with(p))
            return false;
        pos = p.size();
        first = 1;
        if (pieces.size() == 1 && !trailing_star)
            return text.size() == p.size();
    }
    if (!trailing_star && first < last) {
        std::string_view p = pieces.back();
        if (text.size() - pos < p.size() || !text.ends_with(p))
            return false;
        end = text.size() - p.size();
        --last;
    }
    for (size_t i = first; i < last; ++i) {
        std::string_view p = pieces[i];
        size_t at = text.substr(0, end).find(p, pos);
        if (at == std::string_view::npos)
            return false;
        pos = at + p.size();
    }
    return pos <= end;
}

struct Split {
    std::vector<std::string_view> pieces;
    bool leading = false;
    bool trailing = false;
};

Split split(std::string_view pattern) {
    Split s;
    s.leading = pattern.starts_with('*');
    s.trailing = pattern.ends_with('*');
    size_t i = 0;
    while (i <= pattern.size()) {
        size_t star = pattern.find('*', i);
        if (star == std::string_view::npos)
            star = pattern.size();
        if (star > i)
            s.pieces.push_back(pattern.substr(i, star - i));
        i = star + 1;
    }
    return s;
}

} // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
    if (pattern.find('*') == std::string_view::npos)
        return pattern == text;
    Split s = split(pattern);
    return match_pieces(s.pieces, s.leading, s.trailing, text);
}

Result<Glob> Glob::compile(std::string_view pattern) {
    Glob g;
    g.pattern_ = pattern;
    Split s = split(pattern);
    g.leading_star_ = s.leading;
    g.trailing_star_ = s.trailing;
    for (auto p : s.pieces)
        g.pieces_.emplace_back(p);
    return g;
}

bool Glob::matches(std::string_view text) const {
    if (pieces_.size() == 1 && !leading_star_ && !trailing_star_)
        return text == pieces_.front();
    return match_pieces(pieces_, leading_star_, trailing_star_, text);
}

} // namespace vatuno::url
