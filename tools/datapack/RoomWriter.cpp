// RoomWriter: the ROOM chunk: room records with their background, view, instance, tile and layer lists.
#include "datapack/Chunks.h"

namespace datapack {

namespace {

// Writes a list {count, count offsets} here and its entries after it.
template <class T, class Fn>
void WriteList(Chunk& c, const std::vector<T>& items, Fn&& entry) {
  // All slots are reserved before the first entry, so the offset table stays in one piece whatever
  // length the entries have. The callback must write its entry at the current position, since the
  // slot was just patched to it. An empty list is a lone zero count.
  c.U32(uint32_t(items.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < items.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < items.size(); ++i) {
    c.PatchOffset(slots[i], c.Here());
    entry(items[i]);
  }
}

void WriteTile(Chunk& c, const RoomTileInfo& t) {
  // The order inside the braces is the order in the chunk. Room tile lists and type 3 layers share
  // this record, so a change here affects both.
  for (int32_t w : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id}) c.S32(w);
  c.F32(t.xscale);
  c.F32(t.yscale);
  c.U32(t.colour);
}

// Writes a header common to all layers, then the properties, then data whose layout depends on the
// layer type. A reader must know the type to find where the layer ends.
void WriteLayer(Chunk& c, const RoomLayerInfo& l) {
  c.StringOrNull(l.name);
  c.S32(l.id);
  c.S32(l.type);
  c.S32(l.depth);
  c.F32(l.x);
  c.F32(l.y);
  c.F32(l.hspeed);
  c.F32(l.vspeed);
  c.U32(l.visible ? 1 : 0);
  c.U32(l.effectEnabled ? 1 : 0);
  c.StringOrNull(l.effectType);
  c.U32(uint32_t(l.properties.size()));
  for (const RoomLayerPropertyInfo& p : l.properties) {
    c.S32(p.type);
    c.StringOrNull(p.name);
    // A property without a value gets a zero word in the place of its string. A value that is
    // present goes through String even when it is empty, unlike the name above.
    if (p.value) c.String(*p.value);
    else c.U32(0);
  }
  switch (l.type) {
    case 1: {
      const RoomLayerBackgroundInfo& b = l.background;
      // Each flag takes a full word, and the sprite index sits between the two groups of flags.
      for (bool f : {b.visible, b.foreground}) c.U32(f ? 1 : 0);
      c.S32(b.sprite);
      for (bool f : {b.htiled, b.vtiled, b.stretch}) c.U32(f ? 1 : 0);
      c.U32(b.colour);
      c.F32(b.imageIndex);
      c.F32(b.imageSpeed);
      c.S32(b.speedType);
      break;
    }
    case 2:
      c.U32(uint32_t(l.instances.size()));
      for (int32_t id : l.instances) c.S32(id);
      break;
    case 3: {
      // Declarators separated by commas are initialised from left to right, so the four slots lie
      // in the order tiles, sprites, sequences, particles. The lists are written in that order
      // too, and an empty one still gets an offset, to its zero count.
      const uint32_t tiles = c.Reserve32(), sprites = c.Reserve32(), sequences = c.Reserve32(), particles = c.Reserve32();
      c.PatchOffset(tiles, c.Here());
      WriteList(c, l.tiles, [&](const RoomTileInfo& t) { WriteTile(c, t); });
      c.PatchOffset(sprites, c.Here());
      WriteList(c, l.sprites, [&](const RoomLayerSpriteInfo& s) {
        c.StringOrNull(s.name);
        c.S32(s.sprite);
        c.S32(s.x);
        c.S32(s.y);
        c.F32(s.xscale);
        c.F32(s.yscale);
        c.U32(s.colour);
        c.F32(s.imageSpeed);
        c.S32(s.speedType);
        c.F32(s.imageIndex);
        c.F32(s.angle);
      });
      c.PatchOffset(sequences, c.Here());
      WriteList(c, l.sequences, [&](const RoomLayerSequenceInfo& s) {
        c.StringOrNull(s.name);
        c.S32(s.sequence);
        c.S32(s.x);
        c.S32(s.y);
        c.F32(s.xscale);
        c.F32(s.yscale);
        c.U32(s.colour);
        c.F32(s.speedScale);
        c.S32(s.speedType);
        c.F32(s.headPosition);
        c.F32(s.angle);
      });
      c.PatchOffset(particles, c.Here());
      WriteList(c, l.particles, [&](const RoomLayerParticleInfo& p) {
        c.StringOrNull(p.name);
        c.S32(p.system);
        c.S32(p.x);
        c.S32(p.y);
        c.F32(p.xscale);
        c.F32(p.yscale);
        c.U32(p.colour);
        c.F32(p.angle);
      });
      break;
    }
    // No cell count is written, just the dimensions, so cells must hold width times height
    // entries. A 20 by 10 map needs 200 words, and any other number would shift whatever follows.
    case 4:
      c.S32(l.tilemap.tileset);
      c.S32(l.tilemap.width);
      c.S32(l.tilemap.height);
      for (uint32_t cell : l.tilemap.cells) c.U32(cell);
      break;
    default:
      break;  // effect layers and other types have no type data
  }
}

// Writes a header with reserved slots for the lists, then each list in turn, patching its slot
// just before the list starts. The header must be complete before the first list, because the
// lists are appended directly after it.
void WriteRoom(Chunk& c, const RoomInfo& r) {
  c.StringOrNull(r.name);
  c.StringOrNull(r.caption);
  c.S32(r.width);
  c.S32(r.height);
  c.S32(r.speed);
  c.U32(r.persistent ? 1 : 0);
  c.S32(r.colour);
  c.U32(r.showColour ? 1 : 0);
  c.S32(r.creationCode);
  // Bit 2 is inverted: it is set when clearDisplay is off. With all three options on the value is
  // 3, and with all three off it is 4.
  c.U16(uint16_t((r.enableViews ? 1 : 0) | (r.clearWindow ? 2 : 0) | (r.clearDisplay ? 0 : 4)));
  // The format shares one word with the flags, as the second 16-bit half, and decides which
  // optional slots and lists the record has.
  c.U16(uint16_t(r.format));
  const uint32_t backgrounds = c.Reserve32();
  const uint32_t views = c.Reserve32();
  const uint32_t instances = c.Reserve32();
  const uint32_t tiles = c.Reserve32();
  c.U32(r.physics ? 1 : 0);
  c.Zeros(4 * 4);  // four words the runner does not read
  c.F32(r.gravityX);
  c.F32(r.gravityY);
  c.F32(r.pixelsToMetres);
  // The header grows with the format: format 2 adds the layers slot, format 3 also the sequences
  // slot. The 0 used otherwise is a filler that is not patched, as the same conditions guard the
  // lists below. Both places must change together.
  const uint32_t layers = r.format >= 2 ? c.Reserve32() : 0;
  const uint32_t sequences = r.format >= 3 ? c.Reserve32() : 0;

  c.PatchOffset(backgrounds, c.Here());
  WriteList(c, r.backgrounds, [&](const RoomBackgroundInfo& b) {
    c.U32(b.visible);
    c.U32(b.foreground);
    c.S32(b.index);
    c.S32(b.x);
    c.S32(b.y);
    c.U32(b.htiled);
    c.U32(b.vtiled);
    c.S32(b.hspeed);
    c.S32(b.vspeed);
    c.U32(b.stretch);
  });
  c.PatchOffset(views, c.Here());
  WriteList(c, r.views, [&](const RoomViewInfo& v) {
    c.U32(v.visible);
    // These thirteen words follow the visible flag in exactly this order, making a view fourteen
    // words long.
    for (int32_t w : {v.xview, v.yview, v.wview, v.hview, v.xport, v.yport, v.wport, v.hport, v.hborder, v.vborder,
                      v.hspeed, v.vspeed, v.object})
      c.S32(w);
  });
  c.PatchOffset(instances, c.Here());
  WriteList(c, r.instances, [&](const RoomInstanceInfo& i) {
    c.S32(i.x);
    c.S32(i.y);
    c.S32(i.object);
    c.S32(i.id);
    c.S32(i.creationCode);
    c.F32(i.xscale);
    c.F32(i.yscale);
    c.F32(i.imageSpeed);
    c.S32(i.imageIndex);
    c.U32(i.colour);
    c.F32(i.angle);
    c.S32(i.preCreationCode);
  });
  c.PatchOffset(tiles, c.Here());
  WriteList(c, r.tiles, [&](const RoomTileInfo& t) { WriteTile(c, t); });
  if (r.format >= 2) {
    c.PatchOffset(layers, c.Here());
    WriteList(c, r.layers, [&](const RoomLayerInfo& l) { WriteLayer(c, l); });
  }
  if (r.format >= 3) {
    c.PatchOffset(sequences, c.Here());
    // Unlike the lists above, this one has no offset table: the indices follow the count directly.
    c.U32(uint32_t(r.sequences.size()));
    for (int32_t index : r.sequences) c.S32(index);
  }
}

}  // namespace

void WriteRooms(Chunk& c, const std::vector<std::optional<RoomInfo>>& rooms) {
  c.U32(uint32_t(rooms.size()));
  std::vector<uint32_t> slots;
  for (size_t i = 0; i < rooms.size(); ++i) slots.push_back(c.Reserve32());
  for (size_t i = 0; i < rooms.size(); ++i) {
    // A missing room keeps its slot, so room indices stay the same.
    if (!rooms[i]) continue;
    c.PatchOffset(slots[i], c.Here());
    WriteRoom(c, *rooms[i]);
  }
}

}  // namespace datapack
