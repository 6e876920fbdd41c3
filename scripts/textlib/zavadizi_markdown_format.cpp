// zavadizi_markdown_format: turns text in a small Markdown subset (quotes, three header levels,
// bullets, ordered items, emphasis, links and images, backslash escapes) into the library's markup,
// each kind of text dressed in its style of the installed table or the default one.
//
// One left-to-right pass over the text's bytes. The text ahead of the scan is only ever read, so the
// conversion keeps an index into it and appends what the scan lets through, with every deletion,
// replacement and insertion the markers call for, to the result: the same bytes an in-place edit of
// the text would leave, at a cost that grows with the text's length alone. The one edit that reaches
// ahead of the scan, a link's address and its ")" taken out, is a span the index jumps over.
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "textlib/zavadizi_super.h"

using script::Arg;
using script::Call;
using script::CallScript;
using script::Target;
using script::Value;
using zavadizi::IsUndefined;
using namespace script::constants;

QVL_FUNCTION(is_struct);
QVL_FUNCTION(is_string);
QVL_FUNCTION(string);
QVL_FUNCTION(variable_struct_get);
QVL_FUNCTION(asset_get_index);
QVL_FUNCTION(sprite_get_name);
QVL_FUNCTION(buffer_seek);
QVL_FUNCTION(buffer_write);
QVL_VARIABLE(_empty_struct);
QVL_VARIABLE(_buffer);
QVL_VARIABLE(__markdown_styles_struct);
QVL_VARIABLE(bold);
QVL_VARIABLE(italic);
QVL_VARIABLE(scale);
QVL_VARIABLE(color);
QVL_VARIABLE(prefix);
QVL_GLOBAL_VARIABLE(zavadizi_markdown_format);

namespace {


// The styles by number; kNone is "no style written yet".
enum StyleId : int { kNone = -1, kBody, kQuote, kHeader1, kHeader2, kHeader3, kBold, kItalic, kBoldItalic, kLink };
constexpr int kStyleCount = 9;
constexpr const char* kStyleNames[kStyleCount] = {"body", "quote",  "header1",     "header2", "header3",
                                                  "bold", "italic", "bold_italic", "link"};

// A style of the default table, built anew on every call, and only when the conversion reaches for it
// (a style of the table that no text needs is never looked at): its members in the order the table
// lists them.
Value DefaultStyle(int id) {
  const Value style = script::NewStruct();
  switch (id) {
    case kHeader1:
      Target(style, var_bold) = true;
      Target(style, var_italic) = true;
      Target(style, var_scale) = 1.6;
      break;
    case kHeader2:
      Target(style, var_bold) = true;
      Target(style, var_scale) = 1.4;
      break;
    case kHeader3:
      Target(style, var_italic) = true;
      Target(style, var_scale) = 1.2;
      break;
    case kQuote:
      Target(style, var_color) = 15198183;  // 0xE7E7E7, light grey
      Target(style, var_italic) = true;
      Target(style, var_scale) = 0.9;
      Target(style, var_prefix) = "  ";
      break;
    case kBold:
      Target(style, var_bold) = true;
      break;
    case kItalic:
      Target(style, var_italic) = true;
      break;
    case kBoldItalic:
      Target(style, var_bold) = true;
      Target(style, var_italic) = true;
      break;
    case kLink:
      Target(style, var_bold) = true;
      Target(style, var_color) = 16752607;  // 0xFF9FDF
      break;
    default:  // body: no properties
      break;
  }
  return style;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// One conversion: the scan state, the styles it resolves, and the result so far.
class Conversion {
 public:
  Conversion(TdObjectBase* self, TdObjectBase* other, const Value& installed, const Value& empty, std::string_view text)
      : self_(self), other_(other), installed_(installed), empty_(empty), in_(text) {
    installedIsStruct_ = Call(self, other, fn_is_struct, installed).Bool();
    out_.reserve(text.size() + text.size() / 4 + 64);
  }

  std::string Run() {
    size_t r = 0;
    for (;;) {
      const unsigned char c = At(r);
      if (c == 0) break;
      const size_t n1 = Next(r);
      const unsigned char la = At(n1);
      // A: a line end.
      if (c == 10 || c == 13) {
        lineStart_ = true;
        previous_ = c;
        if (indentOpen_) {
          indentOpen_ = false;
          out_ += "[/indent]";
        }
        if (!pending_ && (applied_ == kQuote || applied_ == kHeader1 || applied_ == kHeader2 || applied_ == kHeader3)) {
          target_ = kBody;
          pending_ = true;
        }
        out_ += char(c);
        r = n1;
        continue;
      }
      // B: block markers, at most one a line.
      if (lineStart_) {
        if (c == '>' && la == ' ') {  // B1, quote
          target_ = kQuote;
          if (applied_ != kQuote) WriteMarkup();
          out_ += "[indent]";
          indentOpen_ = true;
          lineStart_ = false;
          r = Next(n1);
          continue;
        }
        if (c == '#') {  // B2, header: a run of "#" and a blank
          size_t i = r;
          int count = 0;
          while (At(i) == '#') {
            ++count;
            i = Next(i);
          }
          if (At(i) == ' ') {
            target_ = count == 1 ? kHeader1 : count == 2 ? kHeader2 : kHeader3;
            PendIfChanged();
            lineStart_ = false;
            r = Next(i);
            continue;
          }
        }
        if ((c == '-' || c == '*') && la == ' ') {  // B3, bullet
          target_ = kBody;
          if (applied_ != kBody) WriteMarkup();
          out_ += Bullet();
          indentOpen_ = true;
          lineStart_ = false;
          r = Next(n1);
          continue;
        }
        if (IsDigit(c)) {  // B4, ordered item: digits, "." or ")", and one byte more
          size_t i = r;
          while (IsDigit(At(i))) i = Next(i);
          const unsigned char marker = At(i);
          const size_t kept = Next(i);
          // A marker with no byte behind it is text (the byte it expects is not there).
          if ((marker == '.' || marker == ')') && At(kept) != 0) {
            target_ = kBody;
            if (applied_ != kBody) WriteMarkup();
            const size_t end = Next(kept);
            for (size_t k = r; k != end; k = Next(k)) out_ += char(At(k));
            out_ += "[indent]";
            indentOpen_ = true;
            previous_ = 32;
            lineStart_ = false;
            r = end;
            continue;
          }
        }
        if (c <= 32) {  // B5: leading blanks stay, and so does the line start
          out_ += char(c);
          r = n1;
          continue;
        }
        lineStart_ = false;
      }
      // C: everything else.
      if (c == '*') {  // C1: "**" toggles bold, "*" italic
        if (la == '*') {
          target_ = ToggleBold(target_);
          r = Next(n1);
        } else {
          target_ = ToggleItalic(target_);
          r = n1;
        }
        PendIfChanged();
        continue;
      }
      if (c == '_' && (previous_ <= 32 || la <= 32)) {  // C2: "_" at a word's edge
        target_ = ToggleItalic(target_);
        PendIfChanged();
        r = n1;
        continue;
      }
      if (c == '!' && la == '[') {  // C3: an image is a link to its source
        r = n1;
        continue;
      }
      if (c == '\\') {  // C4: escape
        if (la == 0) {
          out_ += char(c);
          break;
        }
        out_ += char(la);
        r = Next(n1);
        continue;
      }
      if (inLink_ && c == ']' && la == '(') {  // C5: link end
        out_ += "[/region]";
        target_ = kBody;
        PendIfChanged();
        inLink_ = false;
        r = Next(n1);
        continue;
      }
      if (!inLink_ && c == '[' && OpenLink(r)) {  // C6: link start
        r = n1;
        continue;
      }
      // C7: plain text; a pending style lands before the first visible byte.
      previous_ = c;
      if (c > 32 && pending_) WriteMarkup();
      out_ += char(c);
      r = n1;
    }
    return std::move(out_);
  }

 private:
  unsigned char At(size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : 0; }
  // The byte after i in the text as edited: a link's removed address is jumped over.
  size_t Next(size_t i) const { return i + 1 == skipStart_ ? skipEnd_ : i + 1; }

  static int ToggleBold(int style) {
    switch (style) {
      case kBody: return kBold;
      case kBold: return kBody;
      case kItalic: return kBoldItalic;
      case kBoldItalic: return kItalic;
      default: return style;
    }
  }
  static int ToggleItalic(int style) {
    switch (style) {
      case kBody: return kItalic;
      case kItalic: return kBody;
      case kBold: return kBoldItalic;
      case kBoldItalic: return kBold;
      default: return style;
    }
  }
  void PendIfChanged() {
    if (target_ != applied_) pending_ = true;
  }

  // C6: a "[" opens a link when a "]" directly followed by "(" comes later, and a ")" after that. The
  // address and its ")" go; "region,<address>]" follows the "[", which opens a region tag. The tag
  // syntax has no escape inside a tag, where "," parts parameters and "]" ends the tag: an address
  // holding them would end the game ("[region] tags must contain a name") or spill the rest of the
  // tag as text, so they are written percent-encoded, as "%2C" and "%5D", an address that means the
  // same (a "%" stays as it is, so the address's own escapes keep their meaning).
  bool OpenLink(size_t r) {
    if (!(linkSearchFrom_ <= r + 1 && (linkClose_ == std::string_view::npos || linkClose_ >= r + 1))) {
      linkSearchFrom_ = r + 1;
      linkClose_ = in_.find("](", r + 1);
      addressEnd_ = linkClose_ == std::string_view::npos ? linkClose_ : in_.find(')', linkClose_ + 2);
    }
    // A link whose address is not closed is text: the search stops at the end of the text.
    if (linkClose_ == std::string_view::npos || addressEnd_ == std::string_view::npos) return false;
    const size_t address = linkClose_ + 2;
    out_ += "[region,";
    for (const char c : in_.substr(address, addressEnd_ - address)) {
      if (c == ',')
        out_ += "%2C";
      else if (c == ']')
        out_ += "%5D";
      else
        out_ += c;
    }
    out_ += ']';
    skipStart_ = address;
    skipEnd_ = addressEnd_ + 1;
    inLink_ = true;
    target_ = kLink;
    PendIfChanged();
    return true;
  }

  // The style of a name: the installed table's when it has one, else the default. A table installed
  // unchecked that is not a struct holds no styles, and a style that is not a struct no properties.
  Value Style(int id) {
    if (id == kNone) return empty_;
    if (installedIsStruct_) {
      Value style = Call(self_, other_, fn_variable_struct_get, installed_, kStyleNames[id]);
      if (!IsUndefined(style)) return style;
    }
    if (!defaultMade_[size_t(id)]) {
      defaultMade_[size_t(id)] = true;
      defaults_[size_t(id)] = DefaultStyle(id);
    }
    return defaults_[size_t(id)];
  }
  Value Property(const Value& style, const char* name) {
    if (!Call(self_, other_, fn_is_struct, style)) return Value::Undefined();
    return Call(self_, other_, fn_variable_struct_get, style, name);
  }
  std::string Text(const Value& v) {
    if (IsUndefined(v)) return std::string();
    return Call(self_, other_, fn_string, v).Text();
  }

  // The markup that takes the text from one style to another: the old suffix, font, scale, colour, the
  // bold/italic face, the new prefix. The styles cannot change during a conversion, so each pair is
  // built once.
  const std::string& Markup(int from, int to) {
    std::string& markup = markup_[size_t(from + 1)][size_t(to)];
    if (made_[size_t(from + 1)][size_t(to)]) return markup;
    made_[size_t(from + 1)][size_t(to)] = true;
    const Value oldStyle = Style(from), newStyle = Style(to);
    markup = Text(Property(oldStyle, "suffix"));
    const Value oldFont = Property(oldStyle, "font"), newFont = Property(newStyle, "font");
    if (oldFont != newFont) markup += IsUndefined(newFont) ? "[/font]" : "[" + Text(newFont) + "]";
    Value oldScale = Property(oldStyle, "scale"), newScale = Property(newStyle, "scale");
    if (IsUndefined(oldScale)) oldScale = 1;
    if (IsUndefined(newScale)) newScale = 1;
    if (oldScale != newScale) markup += newScale == Value(1) ? "[/scale]" : "[scale," + Text(newScale) + "]";
    const Value oldColour = Property(oldStyle, "color"), newColour = Property(newStyle, "color");
    if (oldColour != newColour) markup += IsUndefined(newColour) ? "[/color]" : "[d#" + Text(newColour) + "]";
    const auto face = [&](const Value& style) {
      const Value b = Property(style, "bold"), i = Property(style, "italic");
      return (IsUndefined(i) ? 0 : int(i.Bool())) | (IsUndefined(b) ? 0 : 2 * int(b.Bool()));
    };
    const int oldFace = face(oldStyle), newFace = face(newStyle);
    static constexpr const char* kClose[] = {"", "[/i]", "[/b]", "[/bi]"};
    static constexpr const char* kOpen[] = {"", "[i]", "[b]", "[bi]"};
    if (oldFace != newFace) markup += newFace == 0 ? kClose[oldFace] : kOpen[newFace];
    markup += Text(Property(newStyle, "prefix"));
    return markup;
  }
  void WriteMarkup() {
    out_ += Markup(applied_, target_);
    applied_ = target_;
    pending_ = false;
  }

  // A bullet's text: the marker as text, or the installed bullet sprite's name in brackets. A sprite
  // installed by its name is taken by its index first, as a bullet given by index is.
  const std::string& Bullet() {
    if (!bulletMade_) {
      bulletMade_ = true;
      Value sprite = installedIsStruct_ ? Call(self_, other_, fn_variable_struct_get, installed_, "bullet_sprite")
                                        : Value::Undefined();
      if (IsUndefined(sprite)) {
        bullet_ = "- [indent]";
      } else {
        if (Call(self_, other_, fn_is_string, sprite)) sprite = Call(self_, other_, fn_asset_get_index, sprite);
        bullet_ = "[" + Text(Call(self_, other_, fn_sprite_get_name, sprite)) + "] [indent]";
      }
    }
    return bullet_;
  }

  TdObjectBase* self_;
  TdObjectBase* other_;
  const Value& installed_;
  const Value& empty_;
  std::array<Value, kStyleCount> defaults_;
  std::array<bool, kStyleCount> defaultMade_{};
  bool installedIsStruct_ = false;
  std::string_view in_;
  std::string out_;

  int target_ = kBody;
  int applied_ = kNone;
  bool pending_ = true;
  bool lineStart_ = true;
  bool indentOpen_ = false;
  bool inLink_ = false;
  unsigned char previous_ = 0;
  size_t skipStart_ = std::string_view::npos, skipEnd_ = std::string_view::npos;
  size_t linkSearchFrom_ = std::string_view::npos, linkClose_ = 0, addressEnd_ = 0;

  std::array<std::array<std::string, kStyleCount>, kStyleCount + 1> markup_;
  std::array<std::array<bool, kStyleCount>, kStyleCount + 1> made_{};
  std::string bullet_;
  bool bulletMade_ = false;
};

}  // namespace

QVL_SCRIPT(zavadizi_markdown_format) {
  QVL_FRAME;
  const Value& text = Arg(argc, argv, 0);
  const script::ScriptEntry& entry = QVL_ENTRY(zavadizi_markdown_format);
  const Value empty = zavadizi::Static(entry, var__empty_struct, [] { return script::NewStruct(); });
  const Value buffer =
      zavadizi::Static(entry, var__buffer, [&] { return CallScript(qvl_Script___zavadizi_get_buffer_a, self, other); });
  CallScript(qvl_Script___zavadizi_initialize, self, other);
  const Value installed = Target(CallScript(qvl_Script___zavadizi_get_state, self, other), var___markdown_styles_struct);
  const Value source = Call(self, other, fn_string, text);
  const char* bytes = source.Text();
  Conversion conversion(self, other, installed, empty, std::string_view(bytes, std::strlen(bytes)));
  const Value converted(conversion.Run().c_str());
  // The converted text is left in the library's first scratch buffer, where the edits would leave it.
  Call(self, other, fn_buffer_seek, buffer, buffer_seek_start, 0);
  Call(self, other, fn_buffer_write, buffer, buffer_string, converted);
  return script::Return(result, converted);
}

QVL_GLOBAL_SCRIPT(zavadizi_markdown_format) {
  QVL_FRAME;
  zavadizi::Publish({{global_zavadizi_markdown_format, qvl_Script_zavadizi_markdown_format}});
  return result;
}
