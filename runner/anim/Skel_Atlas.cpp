// Skel_Atlas: the atlas text reader (format at the top of Skel_Atlas.h), atlases built in code, disposal.
#include "anim/Skel_Atlas.h"

#include <charconv>
#include <cstring>

namespace {

// Turns atlas text into pages and regions held by one SkelAtlas, builds a one-picture atlas from
// ready values, looks regions up by name and frees the result. Text passes line by line through
// the field splitter and number parsers into ReadLines, which appends to the atlas as it goes. A
// bad line makes Refuse throw an AtlasError; Skel_ReadAtlas catches it, frees the half-built atlas
// and hands the message out, so this exception does not reach its caller. The texture hook runs
// after the whole text was accepted, and its counterpart runs before the pages are freed.
struct AtlasError {
  SkelString text;
};

[[noreturn]] void Refuse(int line, const SkelString& item, const char* what) {
  SkelString t = "line ";
  char number[16];
  auto r = std::to_chars(number, number + sizeof number, line);
  t.append(number, r.ptr);
  t += ": ";
  if (!item.empty()) {
    t += item;
    t += ": ";
  }
  t += what;
  throw AtlasError{t};
}

// The fields of one line; quoted fields lose their quotes.
struct Fields {
  SkelVector<SkelString> items;
};

// A quote opens a quoted field only as the field's first character; further in it is an ordinary
// character. An empty pair of quotes still makes a field and counts towards a record's size, so
// names need their own check for being empty.
Fields Split(const char* p, const char* end, int line) {
  Fields f;
  while (p < end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    if (p >= end) break;
    if (*p == '"') {
      const char* q = static_cast<const char*>(std::memchr(p + 1, '"', size_t(end - p - 1)));
      if (!q) Refuse(line, "", "a quoted field has no closing quote");
      f.items.emplace_back(p + 1, q);
      p = q + 1;
      // Without this check, "arm"12 would pass as the two fields arm and 12.
      if (p < end && *p != ' ' && *p != '\t' && *p != '\r') Refuse(line, "", "a quoted field runs into the next");
    } else {
      const char* s = p;
      while (p < end && *p != ' ' && *p != '\t' && *p != '\r') ++p;
      f.items.emplace_back(s, p);
    }
  }
  return f;
}

// Takes the whole string or nothing: "12px" stops before the end, and empty or overflowing text
// sets the error code. Parsing as long long lets the limits be compared before the value is
// narrowed to int. On failure *out keeps its old value.
bool ParseInt(const SkelString& s, long long lo, long long hi, int* out) {
  long long v = 0;
  const char* b = s.data();
  const char* e = b + s.size();
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr != e || v < lo || v > hi) return false;
  *out = int(v);
  return true;
}

// "W,H" into two whole numbers within [lo, hi].
bool ParsePair(const SkelString& s, long long lo, long long hi, int* a, int* b) {
  // The split is at the first comma, so "1,2,3" leaves "2,3" for the second number, which fails at
  // its comma. If just the second half is bad, *a has already been written.
  const size_t comma = s.find(',');
  if (comma == SkelString::npos) return false;
  return ParseInt(s.substr(0, comma), lo, hi, a) && ParseInt(s.substr(comma + 1), lo, hi, b);
}

SkelString Quoted(const char* kind, const SkelString& name) {
  SkelString t = kind;
  t += " \"";
  t += name;
  t += "\"";
  return t;
}

// The two lists own their items, while a region merely points at its page. A partly filled atlas
// can be freed this way too.
void FreeAtlas(SkelAtlas* atlas) {
  for (SkelAtlasRegion* r : atlas->regions) Skel_Delete(r);
  for (SkelAtlasPage* p : atlas->pages) Skel_Delete(p);
  Skel_Delete(atlas);
}

// A rotated region swaps its sides on the page. A 32 x 64 picture stored rotated at 64,32 on a 256
// x 128 page covers 64 x 32 pixels, giving u 0.25, u2 0.5, v 0.25 and v2 0.5. The page size must
// not be zero.
void ComputeCoordinates(SkelAtlasRegion* r) {
  const float pw = float(r->page->width), ph = float(r->page->height);
  const int w = r->rotate ? r->height : r->width;
  const int h = r->rotate ? r->width : r->height;
  r->u = float(r->x) / pw;
  r->v = float(r->y) / ph;
  r->u2 = float(double(r->x) + w) / pw;
  r->v2 = float(double(r->y) + h) / ph;
}

void ReadLines(SkelAtlas* atlas, const char* text, size_t length) {
  const char* p = text;
  const char* end = text + length;
  int line = 0;
  bool first = true;
  while (p < end) {
    ++line;
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* lineEnd = eol ? eol : end;
    Fields f = Split(p, lineEnd, line);
    p = eol ? eol + 1 : end;
    // Skipped lines leave the first flag alone, so comments may stand above the "atlas" record.
    // They still count in the line numbers of messages.
    if (f.items.empty() || f.items[0][0] == '#') continue;
    const SkelString& kind = f.items[0];
    const bool wasFirst = first;
    first = false;
    if (kind == "atlas") {
      int version = 0;
      if (!wasFirst) Refuse(line, "", "\"atlas\" must be the first record");
      // The wide range lets "atlas 2" parse and reach the version message below, while "atlas x"
      // is refused here as malformed.
      if (f.items.size() != 2 || !ParseInt(f.items[1], 0, 1 << 30, &version)) Refuse(line, "", "\"atlas\" takes a version number");
      if (version != 1) Refuse(line, "", "only atlas version 1 is read");
    } else if (kind == "page") {
      if (f.items.size() != 4) Refuse(line, "", "\"page\" takes a name, a width and a height");
      const SkelString item = Quoted("page", f.items[1]);
      if (atlas->pages.size() >= size_t(kSkelAtlasMaxPages)) Refuse(line, item, "more than 4096 pages");
      if (f.items[1].empty()) Refuse(line, "", "a page needs a name");
      SkelAtlasPage* page = Skel_New<SkelAtlasPage>();
      // Goes into the list before its size is parsed, because Refuse throws and FreeAtlas finds
      // pages through the list.
      atlas->pages.push_back(page);
      page->atlas = atlas;
      page->name = f.items[1];
      page->index = int(atlas->pages.size() - 1);
      page->line = line;
      if (!ParseInt(f.items[2], 1, kSkelAtlasMaxSize, &page->width) ||
          !ParseInt(f.items[3], 1, kSkelAtlasMaxSize, &page->height))
        Refuse(line, item, "width and height must be whole numbers of 1 to 65536");
    } else if (kind == "region") {
      if (f.items.size() < 6) Refuse(line, "", "\"region\" takes a name, x, y, width and height");
      const SkelString item = Quoted("region", f.items[1]);
      if (atlas->pages.empty()) Refuse(line, item, "no page is given before it");
      if (atlas->regions.size() >= size_t(kSkelAtlasMaxRegions)) Refuse(line, item, "more than 65536 regions");
      if (f.items[1].empty()) Refuse(line, "", "a region needs a name");
      SkelAtlasRegion* r = Skel_New<SkelAtlasRegion>();
      atlas->regions.push_back(r);
      r->page = atlas->pages.back();
      r->name = f.items[1];
      if (!ParseInt(f.items[2], 0, kSkelAtlasMaxSize, &r->x) || !ParseInt(f.items[3], 0, kSkelAtlasMaxSize, &r->y))
        Refuse(line, item, "x and y must be whole numbers of 0 to 65536");
      if (!ParseInt(f.items[4], 1, kSkelAtlasMaxSize, &r->width) ||
          !ParseInt(f.items[5], 1, kSkelAtlasMaxSize, &r->height))
        Refuse(line, item, "width and height must be whole numbers of 1 to 65536");
      // These defaults must be set before the options are read, or they would overwrite the values
      // of orig=.
      r->originalWidth = r->width;
      r->originalHeight = r->height;
      bool seenOrig = false, seenOffset = false, seenIndex = false;
      for (size_t k = 6; k < f.items.size(); ++k) {
        const SkelString& o = f.items[k];
        // Marks an option as seen and refuses its second use. rotate carries no value, so its own
        // flag on the region does this job.
        auto once = [&](bool* seen) {
          if (*seen) Refuse(line, item, "an option is given twice");
          *seen = true;
        };
        if (o == "rotate") {
          if (r->rotate) Refuse(line, item, "an option is given twice");
          r->rotate = true;
        } else if (o.compare(0, 5, "orig=") == 0) {
          once(&seenOrig);
          if (!ParsePair(o.substr(5), 1, kSkelAtlasMaxSize, &r->originalWidth, &r->originalHeight))
            Refuse(line, item, "orig= takes two whole numbers of 1 to 65536");
        } else if (o.compare(0, 7, "offset=") == 0) {
          once(&seenOffset);
          if (!ParsePair(o.substr(7), -kSkelAtlasMaxSize, kSkelAtlasMaxSize, &r->offsetX, &r->offsetY))
            Refuse(line, item, "offset= takes two whole numbers of -65536 to 65536");
        } else if (o.compare(0, 6, "index=") == 0) {
          once(&seenIndex);
          if (!ParseInt(o.substr(6), -2147483648LL, 2147483647LL, &r->index))
            Refuse(line, item, "index= takes a whole number");
        } else {
          SkelString what = "unknown option \"";
          what += o;
          what += "\"";
          Refuse(line, item, what.c_str());
        }
      }
      // Checks the area covered on the page, not the shown size: a 100 x 50 picture at x 200 fits
      // a 256 wide page when rotated (200 + 50) but not upright (200 + 100). Touching the edge
      // exactly is allowed.
      const long long w = r->rotate ? r->height : r->width;
      const long long h = r->rotate ? r->width : r->height;
      if (r->x + w > r->page->width || r->y + h > r->page->height) Refuse(line, item, "lies outside its page");
      ComputeCoordinates(r);
    } else {
      SkelString what = "unknown record \"";
      what += kind;
      what += "\"";
      Refuse(line, "", what.c_str());
    }
  }
}

}  // namespace

SkelAtlas* Skel_ReadAtlas(const char* text, size_t length, const char* folder, void* rendererObject,
                          SkelString* error) {
  SkelAtlas* atlas = Skel_New<SkelAtlas>();
  atlas->rendererObject = rendererObject;
  try {
    if (length > 0 && !text) Refuse(0, "", "no text");
    ReadLines(atlas, text, length);
  } catch (const AtlasError& e) {
    if (error) *error = e.text;
    FreeAtlas(atlas);
    return nullptr;
  } catch (...) {
    // Other exceptions are not text errors: the atlas is freed and they go on to the caller, with
    // error left unwritten.
    FreeAtlas(atlas);
    throw;
  }
  const SkelHooks& hooks = Skel_GetHooks();
  if (hooks.createPageTexture) {
    // Folder and name are joined with nothing between them, so "img" and "a.png" give "imga.png";
    // the folder must bring its own separator.
    for (SkelAtlasPage* page : atlas->pages) {
      SkelString path = folder ? folder : "";
      path += page->name;
      hooks.createPageTexture(page, path.c_str());
    }
  }
  return atlas;
}

SkelAtlas* Skel_MakeAtlas(const SkelAtlasPage& pageIn, const SkelAtlasRegion& regionIn) {
  SkelAtlas* atlas = Skel_New<SkelAtlas>();
  try {
    SkelAtlasPage* page = Skel_New<SkelAtlasPage>(pageIn);
    atlas->pages.push_back(page);
    // The links and the index are set here whatever the caller's page and region held, so they
    // point into the new atlas.
    page->atlas = atlas;
    page->index = 0;
    SkelAtlasRegion* region = Skel_New<SkelAtlasRegion>(regionIn);
    atlas->regions.push_back(region);
    region->page = page;
  } catch (...) {
    FreeAtlas(atlas);
    throw;
  }
  return atlas;
}

void Skel_DisposeAtlas(SkelAtlas* atlas) {
  if (!atlas) return;
  const SkelHooks& hooks = Skel_GetHooks();
  // The hook gets each page while the whole atlas still exists, so it can read rendererObject and
  // follow page->atlas.
  if (hooks.disposePageTexture)
    for (SkelAtlasPage* page : atlas->pages) hooks.disposePageTexture(page);
  FreeAtlas(atlas);
}

SkelAtlasRegion* Skel_FindRegion(const SkelAtlas* atlas, const char* name) {
  if (!atlas || !name) return nullptr;
  // A linear search in list order: of several regions sharing a name, the first is returned,
  // whatever their index values.
  for (SkelAtlasRegion* r : atlas->regions)
    if (r->name == name) return r;
  return nullptr;
}
