// The datapack command on objects' physics blocks: a shape that would make no body (or not the body
// given) is refused naming the object, a body that can meet nothing is warned of naming the object,
// and what packs is what the runner reads.
#include <filesystem>
#include <fstream>
#include <string>

#include "PackCommandTest.h"
#include "testing/document_blocks.h"

namespace {

namespace fs = std::filesystem;

class PhysicsBlockTest : public PackCommandTest {
 protected:
  // A manifest of one object "obj_box" with the physics block's keys; a second object "obj_wall"
  // follows when given, and "other" adds obj_box's Collision event with it.
  static std::string Manifest(const std::string& physics, const std::string& wall = "") {
    return R"({"header": {}, "code": ["c"], "objects": [{"name": "obj_box", "physics": {"uses": true, )" + physics +
           "}" + (wall.empty() ? "" : ", \"events\": [{\"type\": \"Collision\", \"other\": \"obj_wall\", \"code\": \"c\"}]") +
           "}" + (wall.empty() ? "" : ", " + wall) + "]}";
  }
};

constexpr const char* kSquare = R"("vertices": [[0, 0], [32, 0], [32, 32], [0, 32]])";

TEST_F(PhysicsBlockTest, AShapeThatMakesNoBodyIsRefusedNamingTheObject) {
  const struct {
    std::string manifest;
    const char* expect;
  } cases[] = {
      // No vertices: the runner would ignore the block ("Physics data with no vertices found").
      {Manifest(R"("shape": 1)"),
       "datapack: objects[0].physics.vertices: obj_box uses physics without vertices, and a box (shape 1) takes 3 to 8 "
       "[x, y] corners in pixels from the sprite's origin, clockwise on screen (y down)\n"},
      {Manifest(R"("shape": 2, "vertices": [])"),
       "datapack: objects[0].physics.vertices: obj_box uses physics without vertices, and a polygon (shape 2) takes"},
      {Manifest(R"("density": 1)"),
       "datapack: objects[0].physics.vertices: obj_box uses physics without vertices, and a circle (shape 0, the "
       "default) takes 2 points, [[x, y], [radius, 0]]: its centre in pixels from the sprite's origin, then its "
       "radius\n"},
      // A circle is its centre and radius: a square's corners given without a shape make no circle.
      {Manifest(kSquare),
       "datapack: objects[0].physics.vertices: obj_box: a circle (shape 0, the default) takes 2 points, [[x, y], "
       "[radius, 0]]: its centre in pixels from the sprite's origin, then its radius, not 4 points\n"},
      {Manifest(R"("shape": 0, "vertices": [[16, 16]])"), "obj_box: a circle (shape 0, the default) takes 2 points"},
      {Manifest(R"("vertices": [[16, 16], [0, 0]])"),
       "datapack: objects[0].physics.vertices[1]: obj_box: the circle's radius must be above 0\n"},
      // Boxes and polygons: 3 to 8 corners, clockwise on screen around a convex shape.
      {Manifest(R"("shape": 1, "vertices": [[0, 0], [32, 0]])"),
       "datapack: objects[0].physics.vertices: obj_box: a box (shape 1) takes 3 to 8 [x, y] corners in pixels from "
       "the sprite's origin, clockwise on screen (y down), not 2 points\n"},
      {Manifest(R"("shape": 2, "vertices": [[0,0],[4,0],[8,1],[12,3],[14,6],[14,10],[12,14],[8,16],[0,16]])"),
       "obj_box: a polygon (shape 2) takes 3 to 8 [x, y] corners in pixels from the sprite's origin, clockwise on "
       "screen (y down), not 9 points"},
      {Manifest(R"("shape": 1, "vertices": [[0, 0], [0, 32], [32, 32], [32, 0]])"),
       "datapack: objects[0].physics.vertices: obj_box: a box (shape 1) is concave or ordered anticlockwise at its "
       "edge from point 0 to point 1: give its corners clockwise on screen (y down) around a convex shape\n"},
      {Manifest(R"("shape": 2, "vertices": [[0, 0], [32, 0], [8, 8], [0, 32]])"),
       "obj_box: a polygon (shape 2) is concave or ordered anticlockwise at its edge from point 1 to point 2"},
      {Manifest(R"("shape": 2, "vertices": [[0, 0], [16, 0], [32, 0]])"),
       "datapack: objects[0].physics.vertices: obj_box: a polygon (shape 2) has no area: its corners lie on one line\n"},
      {Manifest(std::string(R"("shape": 3, )") + kSquare),
       "datapack: objects[0].physics.shape: obj_box: must be 0 (circle), 1 (box) or 2 (polygon), not 3\n"},
      // The collision group is 16 bits at run time: 32768 would become a negative group.
      {Manifest(std::string(R"("shape": 1, "group": 32768, )") + kSquare),
       "datapack: objects[0].physics.group: obj_box: must lie in -32768..32767, not 32768\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    EXPECT_EQ(Pack(c.manifest), 1);
    EXPECT_NE(errors_.find(c.expect), std::string::npos) << errors_;
    EXPECT_FALSE(fs::exists(Out()));
  }
}

// Shapes that make their body pack; so does any block of an object that does not use physics.
TEST_F(PhysicsBlockTest, ShapesThatMakeABodyPack) {
  const std::string cases[] = {
      Manifest(std::string(R"("shape": 1, )") + kSquare, R"({"name": "obj_wall"})"),
      Manifest(R"("shape": 2, "vertices": [[0, 0], [32, 0], [16, 24]])", R"({"name": "obj_wall"})"),
      Manifest(R"("vertices": [[16, 16], [16, 0]])", R"({"name": "obj_wall"})"),
      R"({"header": {}, "objects": [{"name": "obj_box", "physics": {"uses": false, "shape": 2}}]})",
  };
  for (const std::string& manifest : cases) {
    SCOPED_TRACE(manifest);
    fs::remove(Out());
    EXPECT_EQ(Pack(manifest), 0) << errors_;
    EXPECT_EQ(errors_, "");
    ASSERT_TRUE(Load(Packed())) << LastError();
  }
}

// Bodies collide only when their objects are a collision pair (a Collision event in either, or
// inherited from a parent) or share a positive group: an object that uses physics with neither is
// warned of by name, and packed.
TEST_F(PhysicsBlockTest, ABodyThatCanTouchNothingIsWarnedOfByName) {
  const auto warning = [](int index, const char* name) {
    return std::string("datapack: warning: objects[") + std::to_string(index) + "].physics: " + name +
           "'s bodies can never touch anything: bodies collide only when their objects have a Collision event with "
           "each other (in either object, or inherited from a parent) or share a positive \"group\"; give " + name +
           " a Collision event with each object it should meet, or give the objects that should meet the same "
           "positive group\n";
  };
  const std::string box = R"({"name": "obj_box", "physics": {"uses": true, "shape": 1, )" + std::string(kSquare);
  const std::string ground = R"({"name": "obj_ground", "physics": {"uses": true, "shape": 1, )" + std::string(kSquare);
  const auto game = [](const std::string& objects) { return R"({"header": {}, "code": ["c"], "objects": [)" + objects + "]}"; };
  const std::string boxMeetsGround = R"(, "events": [{"type": "Collision", "other": "obj_ground", "code": "c"}])";
  const struct {
    const char* what;
    std::string manifest;
    std::string warned;
  } cases[] = {
      {"a tower of boxes meeting each other over a ground nothing meets",
       game(box + R"(}, "events": [{"type": "Collision", "other": "obj_box", "code": "c"}]}, )" + ground + "}}"),
       warning(1, "obj_ground")},
      {"neither meets anything", game(box + "}}, " + ground + "}}"), warning(0, "obj_box") + warning(1, "obj_ground")},
      {"the box meets the ground: both are paired", game(box + "}" + boxMeetsGround + "}, " + ground + "}}"), ""},
      {"the pair comes from the box's parent, which has no body",
       game(box + R"(}, "parent": "obj_base"}, )" + ground + R"(}}, {"name": "obj_base")" + boxMeetsGround + "}"), ""},
      {"a child of the ground is paired with nothing, though its parent is",
       game(box + "}" + boxMeetsGround + "}, " + ground + R"(}}, )" +
            R"({"name": "obj_rock", "parent": "obj_ground", "physics": {"uses": true, "shape": 1, )" + kSquare + "}}"),
       warning(2, "obj_rock")},
      {"a positive group: its bodies meet each other", game(box + R"(, "group": 2}})"), ""},
      {"a negative group meets nothing", game(box + R"(, "group": -2}})"), warning(0, "obj_box")},
      {"the largest positive group", game(box + R"(, "group": 32767}})"), ""},
      {"an object without a body is no concern", game(R"({"name": "obj_box", "physics": {"uses": false}})"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Out());
    EXPECT_EQ(Pack(c.manifest), 0) << errors_;
    EXPECT_EQ(errors_, c.warned);
    ASSERT_TRUE(Load(Packed())) << LastError();
  }
}

// The physics room of docs/writing-a-game.md, its first ```json block holding "obj_box", as it stands.
std::string DocumentExample() { return testing_docs::DocumentBlock("```json", "obj_box"); }

// The document's tower packs without a word; without the box's Collision events it would fall
// through the ground, which the packer says of both objects.
TEST_F(PhysicsBlockTest, TheDocumentsTowerPacksAndWithoutItsEventsIsWarnedOf) {
  const std::string example = DocumentExample();
  ASSERT_NE(example.find("\"rooms\""), std::string::npos) << "no physics example in docs/writing-a-game.md";
  const std::string manifest =
      R"({"header": {}, "code": ["qvl_Object_obj_box_Collision_0", "qvl_Object_obj_box_Collision_1"],
          "sprites": [{"name": "spr_ground", "width": 320, "height": 32}, {"name": "spr_box", "width": 32, "height": 32}],
          )" + example + "}";
  EXPECT_EQ(Pack(manifest), 0) << errors_;
  EXPECT_EQ(errors_, "");
  ASSERT_TRUE(Load(Packed())) << LastError();
  std::string eventless = manifest;
  const size_t events = eventless.find("\"events\"");
  ASSERT_NE(events, std::string::npos);
  eventless.erase(events, eventless.find("\"physics\"", events) - events);
  fs::remove(Out());
  EXPECT_EQ(Pack(eventless), 0) << errors_;
  EXPECT_NE(errors_.find("objects[0].physics: obj_ground's bodies can never touch anything"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("objects[1].physics: obj_box's bodies can never touch anything"), std::string::npos) << errors_;
}

}  // namespace
