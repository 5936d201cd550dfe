/*
 * Reads a DAT file in one forward pass and builds the list of games and roms from element
 * attributes alone; text between tags is checked but dropped. Reader::parse alternates between
 * skip_text and markup, which sends each tag to start_tag or end_tag, and start_tag passes the
 * name and attributes to element, where games and roms are made. The methods share pos_, the read
 * position, and stack_, the names of the open elements, whose depth tells element what a tag
 * means. A method that fails leaves its reason in why_ and pos_ near the fault, from which fail
 * works out the line.
 */
#include "dat_file.h"

#include <algorithm>

namespace app {
namespace {

struct Attribute {
  std::string name, value;
};

// A small XML reader for what DAT files use: the prolog (declaration,
// comments, DOCTYPE with an internal subset), elements with attributes, text
// with the predefined and numeric character references, CDATA sections.
class Reader {
 public:
  // Keeps a view, not a copy, so the text must outlive the reader.
  explicit Reader(std::string_view text) : s_(text) {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // UTF-8 byte order mark
  }

  bool parse(std::vector<DatGame>& games, std::string& error) {
    games_ = &games;
    while (pos_ < s_.size()) {
      const std::size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) {
        if (!skip_text(s_.size())) return fail(error);
        break;
      }
      if (!skip_text(lt)) return fail(error);
      pos_ = lt;
      if (!markup()) return fail(error);
    }
    // Reached only when the whole text was read without a fault, so why_ is still empty here and
    // can tell whether one of these two checks failed.
    if (!stack_.empty()) why_ = "<" + stack_.back() + "> is not closed";
    else if (!root_seen_) why_ = "no <datafile> element";
    if (!why_.empty()) {
      // Faults found at the end of the text are reported at its last line.
      pos_ = s_.size();
      return fail(error);
    }
    return true;
  }

 private:
  bool fail(std::string& error) {
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(s_.begin(), s_.begin() + std::min(pos_, s_.size()), '\n'));
    error = "line " + std::to_string(line) + ": " + why_;
    return false;
  }
  // Records the reason and returns false, so that callers can return it directly; fail adds the
  // line number once, in parse.
  bool bad(std::string why) {
    why_ = std::move(why);
    return false;
  }

  // Character data between markup: outside the root only white space.
  bool skip_text(std::size_t end) {
    for (std::size_t i = pos_; i < end; ++i) {
      const char c = s_[i];
      if (stack_.empty() && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        pos_ = i;
        return bad("text outside the root element");
      }
      if (c == '&') {
        // The text is thrown away, but its references are still decoded so that a malformed one is
        // refused.
        pos_ = i;
        std::string ignored;
        if (!reference(end, ignored)) return false;
        // reference leaves pos_ just past the ';', and the loop's ++i then brings i to that
        // character.
        i = pos_ - 1;
      }
    }
    pos_ = end;
    return true;
  }

  // Skips to just past `close`; false when it never comes.
  bool skip_past(std::string_view close, const char* what) {
    const std::size_t at = s_.find(close, pos_);
    if (at == std::string_view::npos) return bad(std::string("unterminated ") + what);
    pos_ = at + close.size();
    return true;
  }

  bool markup() {
    const std::string_view rest = s_.substr(pos_);
    if (rest.substr(0, 4) == "<!--") return skip_past("-->", "comment");
    if (rest.substr(0, 2) == "<?") return skip_past("?>", "processing instruction");
    if (rest.substr(0, 9) == "<![CDATA[") {
      if (stack_.empty()) return bad("CDATA outside the root element");
      return skip_past("]]>", "CDATA section");
    }
    if (rest.substr(0, 9) == "<!DOCTYPE") {
      if (root_seen_) return bad("DOCTYPE after the root element");
      // Up to the '>' that is not inside the internal subset or a quoted string.
      int depth = 0;
      // A '>' ends the DOCTYPE only outside quotes and brackets: in <!DOCTYPE datafile [<!ELEMENT
      // a (b)>]> the first '>' is met at depth 1 and passed over, the second at depth 0 ends it.
      char quote = 0;
      for (std::size_t i = pos_ + 9; i < s_.size(); ++i) {
        const char c = s_[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          pos_ = i + 1;
          return true;
        }
      }
      return bad("unterminated DOCTYPE");
    }
    if (rest.substr(0, 2) == "</") return end_tag();
    // Anything else that begins with '<' is taken as a start tag; where no name follows, read_name
    // refuses it.
    return start_tag();
  }

  static bool name_char(char c) {
    // Bytes from 0x80 up are accepted without decoding, which lets names in UTF-8 through.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
  }
  static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  void skip_space() {
    while (pos_ < s_.size() && space(s_[pos_])) ++pos_;
  }
  bool read_name(std::string& name) {
    const std::size_t start = pos_;
    while (pos_ < s_.size() && name_char(s_[pos_])) ++pos_;
    // pos_ == start is tested first: it also covers the end of the text, where s_[start] must not
    // be read. Digits, '-' and '.' may stand inside a name but not begin it.
    if (pos_ == start || (s_[start] >= '0' && s_[start] <= '9') || s_[start] == '-' || s_[start] == '.')
      return bad("a name was expected");
    name.assign(s_.substr(start, pos_ - start));
    return true;
  }

  // "&amp;", "&#38;", "&#x26;" ... at pos_, appended to `out` as UTF-8.
  bool reference(std::size_t end, std::string& out) {
    const std::size_t semi = s_.find(';', pos_);
    // The ';' must come before `end`, or a bare '&' could pair with one beyond the attribute value
    // or text run being read.
    if (semi == std::string_view::npos || semi >= end || semi - pos_ > 12) return bad("bad character reference");
    const std::string_view ref = s_.substr(pos_ + 1, semi - pos_ - 1);
    pos_ = semi + 1;
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [name, c] : kNamed)
      if (ref == name) {
        out += c;
        return true;
      }
    if (ref.size() < 2 || ref[0] != '#') return bad("unknown entity &" + std::string(ref) + ";");
    const bool hexadecimal = ref[1] == 'x';
    std::uint32_t v = 0;
    const std::string_view digits = ref.substr(hexadecimal ? 2 : 1);
    if (digits.empty()) return bad("bad character reference");
    for (const char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hexadecimal && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hexadecimal && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return bad("bad character reference");
      v = v * (hexadecimal ? 16 : 10) + static_cast<std::uint32_t>(d);
      // Checked after each digit, so v is at most 0x10FFFF before the next multiplication and
      // cannot overflow 32 bits, however many digits follow.
      if (v > 0x10FFFF) return bad("bad character reference");
    }
    // Zero and the surrogate range are not characters that XML allows.
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return bad("bad character reference");
    // UTF-8.
    if (v < 0x80) {
      out += static_cast<char>(v);
    } else if (v < 0x800) {
      // For example &#xE9; gives 0xC0 | 3 = 0xC3, and the next line gives 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | v >> 6);
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else if (v < 0x10000) {
      out += static_cast<char>(0xE0 | v >> 12);
      out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | v >> 18);
      out += static_cast<char>(0x80 | (v >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (v >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (v & 0x3F));
    }
    return true;
  }

  bool start_tag() {
    ++pos_;
    std::string name;
    if (!read_name(name)) return false;
    std::vector<Attribute> attributes;
    for (;;) {
      const std::size_t before = pos_;
      skip_space();
      if (pos_ >= s_.size()) return bad("unterminated <" + name + ">");
      if (s_[pos_] == '>' || s_.substr(pos_, 2) == "/>") break;
      // No white space was skipped and the tag has not ended, so two attributes run together, as
      // in a="1"b="2".
      if (pos_ == before) return bad("white space expected in <" + name + ">");
      Attribute a;
      if (!read_name(a.name)) return false;
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != '=') return bad("'=' expected after " + a.name);
      ++pos_;
      skip_space();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return bad("quoted value expected for " + a.name);
      const char quote = s_[pos_++];
      // The closing quote is found before the value is decoded, so a &quot; inside the value
      // cannot end it.
      const std::size_t close = s_.find(quote, pos_);
      if (close == std::string_view::npos) return bad("unterminated value of " + a.name);
      while (pos_ < close) {
        const char c = s_[pos_];
        if (c == '<') return bad("'<' in the value of " + a.name);
        if (c == '&') {
          if (!reference(close, a.value)) return false;
          continue;
        }
        a.value += c;
        ++pos_;
      }
      ++pos_;
      for (const Attribute& other : attributes)
        if (other.name == a.name) return bad("attribute " + a.name + " given twice");
      attributes.push_back(std::move(a));
    }
    // The loop ended at either ">" or "/>", so one character tells which of them to step over.
    const bool empty = s_[pos_] == '/';
    pos_ += empty ? 2 : 1;
    if (stack_.empty()) {
      if (root_seen_) return bad("a second root element");
      if (name != "datafile") return bad("the root element is <" + name + ">, not <datafile>");
      root_seen_ = true;
    }
    // element runs before the name is pushed, so it sees only the ancestors on stack_: one entry
    // for a game, two for a rom. An element closed by "/>" is never pushed, as no end tag will
    // come for it.
    if (!element(name, attributes)) return false;
    if (!empty) stack_.push_back(std::move(name));
    return true;
  }

  bool end_tag() {
    pos_ += 2;
    std::string name;
    if (!read_name(name)) return false;
    skip_space();
    if (pos_ >= s_.size() || s_[pos_] != '>') return bad("'>' expected after </" + name);
    ++pos_;
    // Tags must close in reverse order of opening; the empty test comes first because back() needs
    // an entry.
    if (stack_.empty() || stack_.back() != name) return bad("</" + name + "> does not close an open element");
    stack_.pop_back();
    return true;
  }

  // An empty value counts as absent: size="" leaves has_size false, and a game with name="" is
  // refused as having no name.
  static const std::string* find(const std::vector<Attribute>& attributes, std::string_view name) {
    for (const Attribute& a : attributes)
      if (a.name == name) return a.value.empty() ? nullptr : &a.value;
    return nullptr;
  }

  // Hexadecimal digits of exactly `n` nibbles into `out`, most significant first.
  static bool hex_digits(const std::string& text, std::size_t n, std::uint8_t* out) {
    if (text.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      // An even position overwrites the byte with the high nibble and the odd one after it adds
      // the low nibble: "1f" gives 0x10, then 0x1f. Both callers pass an even n.
      out[i / 2] = static_cast<std::uint8_t>(i % 2 ? out[i / 2] | d : d << 4);
    }
    return true;
  }

  // The meaning of an element for the DAT: games directly under the root,
  // roms directly inside a game.
  bool element(const std::string& name, const std::vector<Attribute>& attributes) {
    if (stack_.size() == 1 && (name == "game" || name == "machine")) {
      const std::string* game = find(attributes, "name");
      if (!game) return bad("<" + name + "> without a name");
      games_->push_back({*game, {}});
      return true;
    }
    // Other elements are not an error, nor is a rom elsewhere: it is ignored. Past this line the
    // enclosing game is open and was added to games_ when its tag was read, so back() below is
    // that game.
    if (name != "rom" || stack_.size() != 2 || (stack_[1] != "game" && stack_[1] != "machine")) return true;
    DatRom rom;
    if (const std::string* v = find(attributes, "name")) rom.name = *v;
    if (const std::string* v = find(attributes, "size")) {
      // Nineteen digits at most keep the sum below from overflowing: 9999999999999999999 is less
      // than 2^64.
      if (v->size() > 19 || v->find_first_not_of("0123456789") != std::string::npos)
        return bad("rom size \"" + *v + "\" is not a number");
      rom.has_size = true;
      for (const char c : *v) rom.size = rom.size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (const std::string* v = find(attributes, "crc")) {
      std::uint8_t b[4];
      if (!hex_digits(*v, 8, b)) return bad("rom crc \"" + *v + "\" is not 8 hexadecimal digits");
      rom.has_crc = true;
      // The first digits are the most significant: "0a1b2c3d" gives 0x0A1B2C3D.
      rom.crc32 = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    }
    if (const std::string* v = find(attributes, "sha1")) {
      if (!hex_digits(*v, 40, rom.sha1.data())) return bad("rom sha1 \"" + *v + "\" is not 40 hexadecimal digits");
      rom.has_sha1 = true;
    }
    games_->back().roms.push_back(std::move(rom));
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<std::string> stack_;
  // Stays true after the root closes, when stack_ is empty again; that is how a second root or a
  // late DOCTYPE is noticed.
  bool root_seen_ = false;
  std::string why_;
  std::vector<DatGame>* games_ = nullptr;
};

}  // namespace

bool parse_dat(std::string_view text, std::vector<DatGame>& games, std::string& error) {
  // Earlier contents are dropped even if parsing fails, and after a failure `games` may hold those
  // read before the fault.
  games.clear();
  Reader reader(text);
  return reader.parse(games, error);
}

}  // namespace app
