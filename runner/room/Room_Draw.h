// Room_Draw: one frame of the current room: the draw event passes layer by layer, the layers drawn
// once per visible view (or once for the whole room), the element kinds, the cursor sprite, and the
// room's per-frame layer update.
#pragma once
#include <cstdint>

struct CLayer;
struct CLayerTilemapElement;
class CRoom;

// The view rectangle of the drawing in room coordinates.
struct DrawViewRect {
  float left, top, right, bottom;
};

// One frame of the current room (the frame step's Draw phase while draw events are enabled).
void DrawRoom();
// Clear, Draw Begin, the layers, Draw End for one view.
void DrawTheRoom(const DrawViewRect& rect);
// Every visible layer from the deepest, with its elements.
void Draw_Layers(const DrawViewRect& rect);
// One draw event run layer by layer on the instances.
void Draw_EventPassByLayer(const DrawViewRect& rect, int32_t type, int32_t number);
// The same, clearing to the window colour before the first event that runs when asked; whether it
// cleared.
bool Draw_PreDrawPass(const DrawViewRect& rect, int32_t type, int32_t number, bool clearFirst);
// A layer's begin or end script: a script index (-1 none) or a method.
void Layer_RunScript(int32_t layerId, const struct RValue& script, int32_t type, int32_t number);
// The tilemap drawing: the layer's offsets and drawing depth, or x, y and z without a layer.
void Draw_LayerTilemap(const DrawViewRect& rect, const CLayer* layer, const CLayerTilemapElement* tilemap, float x,
                       float y, float z);

// The room's layer update (second-generation games), early in the frame's update: layer offsets
// move by their speeds, backgrounds and sprites animate, tilemaps step their frames; `gameSpeed` in
// frames per second.
void Layer_UpdateRoom(CRoom* room, double gameSpeed);

// While the views draw into the application surface, and the view the surface stack gives back when
// it pops to it (the surfaces' neighbours).
bool Room_DrawingApplicationSurface();
void Room_RestoreApplicationSurfaceView();
// While the GUI events run: sets the GUI's view over the window again (the surface stack popping
// back to the window) and answers true; false at any other time.
bool Room_RestoreGuiView();

// The frame step's advance of the cursor sprite's image, once per frame after the Draw phase.
void Cursor_AdvanceImage();

// Frees the layer-script runner instance (room end).
void Layer_FreeScriptRunner();

// The forced drawing depth of layer_force_draw_depth.
extern bool g_LayerForceDepth;
extern float g_LayerForcedDepth;

// A tileset as tilemap drawing reads it.
struct TilesetDrawInfo {
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t hSeparator = 0, vSeparator = 0;
  int32_t columns = 0;
  int32_t framesPerTile = 1;
  int32_t tileCount = 0;                // entries of the frame table / framesPerTile
  const int32_t* frameTable = nullptr;  // tileCount x framesPerTile entries, or
  const class CBackground* background = nullptr;  // the game's tileset, whose table it reads
  int64_t frameLengthMicros = 0;        // of one animation frame
  int32_t textureId = -1;               // a whole texture, or
  const struct TPageEntry* page = nullptr;  // a texture-page entry
};

// What room drawing needs of its neighbours. The tileset entries read the backgrounds table (tests
// replace them); particle systems and sequences are the animation subsystem's (the particle module
// fills its entry, Particle_Install; the sequence drawing its own, Sequence_InstallDrawing); the window's
// size and colour are the frame loop's.
struct RoomDrawNeighbours {
  bool (*tileset)(int32_t index, TilesetDrawInfo* out);
  // A region of a tileset's image (its trimmed page), drawn as CBackground::DrawGeneral does with the
  // colour on every corner and the alpha (tilemaps: white and 1; draw_tile: the draw colour and alpha).
  void (*drawTilesetPart)(const TilesetDrawInfo& tileset, float left, float top, float width, float height, float x,
                          float y, float xScale, float yScale, float angle, uint32_t colour, float alpha);
  void (*drawParticleSystem)(int32_t systemId, float x, float y, float xScale, float yScale, float angle,
                             int32_t blend, float alpha);
  void (*drawSequence)(const DrawViewRect& rect, CLayer* layer, struct CLayerSequenceElement* element);
  void (*windowSize)(int32_t* width, int32_t* height);
  uint32_t (*windowColour)();  // 0xAABBGGRR
  // Run_FlushPendingLists between the passes.
  void (*flushPendingLists)();
  // The mouse's position in the window's client area (the cursor sprite is drawn there).
  void (*mouseWindowPosition)(int32_t* x, int32_t* y);
};
extern RoomDrawNeighbours g_RoomDrawNeighbours;
const RoomDrawNeighbours& RoomDrawNeighbours_Defaults();
