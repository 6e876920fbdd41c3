// Skel_Atlas: texture atlases of the skeleton kit: the atlas text reader, atlases built in code,
// and their disposal.
//
// Atlas text. One record a line; blank lines and lines whose first non-blank character is '#'
// are skipped. Fields are separated by spaces or tabs; a field holding spaces is written in
// double quotes (no escapes). Lines may end in "\r\n".
//
//   atlas 1                                     optional first record: the format version (only 1)
//   page NAME WIDTH HEIGHT                      a page: its image file name and its size in pixels
//   region NAME X Y WIDTH HEIGHT [OPTIONS]      a picture on the last page given
//
// A region's X, Y is its top-left corner on the page, WIDTH x HEIGHT the picture's size as it is
// shown. Options, in any order, each at most once:
//   rotate          the picture is stored turned a quarter clockwise: on the page it covers
//                   HEIGHT x WIDTH pixels from X, Y
//   orig=W,H        the picture's size before transparent edges were cropped (default WIDTH,HEIGHT)
//   offset=X,Y      where the cropped picture sits inside the original, from its bottom-left corner
//                   (default 0,0)
//   index=N         a frame number for pictures sharing a name (default -1)
// Sizes are whole numbers of 1 to 65,536 pixels; positions, offsets and indexes whole numbers that
// fit 32 bits; a region must lie inside its page. Texture coordinates run 0..1 over the page,
// u to the right, v down. At most 4,096 pages and 65,536 regions.
//
// A bad text is refused whole, with the line and the item named ("line 3: region \"arm\": ...").
#pragma once
#include <cstddef>

#include "anim/Skel_Hooks.h"

struct SkelAtlas;

struct SkelAtlasPage {
  SkelAtlas* atlas = nullptr;
  SkelString name;
  int width = 0, height = 0;      // written by the page callback when the image says otherwise
  void* rendererObject = nullptr;  // the host's texture for the page
  int index = 0;                   // position in the atlas's page list
  int line = 0;                    // the atlas text's line that gives the page
};

struct SkelAtlasRegion {
  SkelAtlasPage* page = nullptr;
  SkelString name;
  int x = 0, y = 0;                  // top-left on the page
  int width = 0, height = 0;         // shown size (unrotated)
  int originalWidth = 0, originalHeight = 0;
  int offsetX = 0, offsetY = 0;      // of the cropped picture inside the original, from bottom-left
  float u = 0, v = 0, u2 = 0, v2 = 0;  // the page rectangle the picture covers
  bool rotate = false;
  int index = -1;
};

struct SkelAtlas {
  SkelVector<SkelAtlasPage*> pages;      // in text order
  SkelVector<SkelAtlasRegion*> regions;  // in text order
  void* rendererObject = nullptr;        // the host's, given to the reader; writable
};

constexpr int kSkelAtlasMaxPages = 4096;
constexpr int kSkelAtlasMaxRegions = 65536;
constexpr int kSkelAtlasMaxSize = 65536;

// Reads length bytes of text (no terminator needed); page paths are folder + name. The page
// callback runs for every page once the whole text was read. Null on a bad text, with the reason
// in error when given.
SkelAtlas* Skel_ReadAtlas(const char* text, size_t length, const char* folder, void* rendererObject,
                          SkelString* error);
// An atlas of one page and one region, built by the caller: the page and region are filled in
// (texture coordinates given, not computed) and no page callback runs.
SkelAtlas* Skel_MakeAtlas(const SkelAtlasPage& page, const SkelAtlasRegion& region);
// Calls the page-dispose callback for every page, then frees everything.
void Skel_DisposeAtlas(SkelAtlas* atlas);

SkelAtlasRegion* Skel_FindRegion(const SkelAtlas* atlas, const char* name);
