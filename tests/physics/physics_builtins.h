// The physics builtins as the physics tests' compiled scripts name them, and their registration once
// for the process, before any test's game data binds the names.
#pragma once
#include <gtest/gtest.h>

#include "core/Code_Function.h"
#include "physics/Physics_Main.h"
#include "script/Script.h"

// Declares one fn_ object for each physics builtin, which tests pass to script::Call or
// Code_CallBuiltin as a compiled script would, and adds the builtins to the function table through
// a gtest environment. Static initialisation only hands the environment to gtest; its SetUp fills
// the table when the run starts, ahead of the first test.
QVL_FUNCTION(physics_world_create);
QVL_FUNCTION(physics_world_gravity);
QVL_FUNCTION(physics_world_update_speed);
QVL_FUNCTION(physics_world_update_iterations);
QVL_FUNCTION(physics_world_draw_debug);
QVL_FUNCTION(physics_pause_enable);
QVL_FUNCTION(physics_fixture_create);
QVL_FUNCTION(physics_fixture_set_kinematic);
QVL_FUNCTION(physics_fixture_set_awake);
QVL_FUNCTION(physics_fixture_set_density);
QVL_FUNCTION(physics_fixture_set_restitution);
QVL_FUNCTION(physics_fixture_set_friction);
QVL_FUNCTION(physics_fixture_set_collision_group);
QVL_FUNCTION(physics_fixture_set_sensor);
QVL_FUNCTION(physics_fixture_set_linear_damping);
QVL_FUNCTION(physics_fixture_set_angular_damping);
QVL_FUNCTION(physics_fixture_set_circle_shape);
QVL_FUNCTION(physics_fixture_set_box_shape);
QVL_FUNCTION(physics_fixture_set_edge_shape);
QVL_FUNCTION(physics_fixture_set_polygon_shape);
QVL_FUNCTION(physics_fixture_set_chain_shape);
// Needs a shape that takes points to be set on the definition first; otherwise the call reports an
// error.
QVL_FUNCTION(physics_fixture_add_point);
// Returns the new fixture's id within the instance: 0 for its first, 1 for the next, and -1 when
// the target matches no instance.
QVL_FUNCTION(physics_fixture_bind);
QVL_FUNCTION(physics_fixture_bind_ext);
QVL_FUNCTION(physics_fixture_delete);
// The point is in room pixels and is scaled to metres: at scale 0.1, x 115 acts at 11.5 m.
QVL_FUNCTION(physics_apply_force);
QVL_FUNCTION(physics_apply_impulse);
QVL_FUNCTION(physics_apply_angular_impulse);
QVL_FUNCTION(physics_apply_local_force);
QVL_FUNCTION(physics_apply_local_impulse);
QVL_FUNCTION(physics_apply_torque);
QVL_FUNCTION(physics_mass_properties);
QVL_FUNCTION(physics_draw_debug);
QVL_FUNCTION(physics_test_overlap);
QVL_FUNCTION(physics_remove_fixture);
QVL_FUNCTION(physics_get_friction);
QVL_FUNCTION(physics_get_density);
QVL_FUNCTION(physics_get_restitution);
QVL_FUNCTION(physics_set_friction);
QVL_FUNCTION(physics_set_density);
QVL_FUNCTION(physics_set_restitution);
QVL_FUNCTION(physics_joint_distance_create);
QVL_FUNCTION(physics_joint_rope_create);
QVL_FUNCTION(physics_joint_revolute_create);
QVL_FUNCTION(physics_joint_prismatic_create);
QVL_FUNCTION(physics_joint_pulley_create);
QVL_FUNCTION(physics_joint_wheel_create);
// Couples two existing joints, so create those first; deleting either one deletes the gear before
// it.
QVL_FUNCTION(physics_joint_gear_create);
QVL_FUNCTION(physics_joint_weld_create);
QVL_FUNCTION(physics_joint_friction_create);
QVL_FUNCTION(physics_joint_enable_motor);
QVL_FUNCTION(physics_joint_get_value);
// Units can differ between writing and reading a code: at scale 0.1, setting a distance joint's
// code 15 to 5 metres makes it read back as 50 pixels.
QVL_FUNCTION(physics_joint_set_value);
// The registration test expects this id to be 53 above physics_world_create, so adding or removing
// a builtin between them in the registration changes that number.
QVL_FUNCTION(physics_joint_delete);
QVL_FUNCTION(physics_particle_create);
QVL_FUNCTION(physics_particle_delete);
QVL_FUNCTION(physics_particle_delete_region_circle);
QVL_FUNCTION(physics_particle_delete_region_box);
QVL_FUNCTION(physics_particle_delete_region_poly);
QVL_FUNCTION(physics_particle_set_flags);
QVL_FUNCTION(physics_particle_set_category_flags);
QVL_FUNCTION(physics_particle_draw);
QVL_FUNCTION(physics_particle_draw_ext);
QVL_FUNCTION(physics_particle_count);
QVL_FUNCTION(physics_particle_get_data);
QVL_FUNCTION(physics_particle_get_data_particle);
QVL_FUNCTION(physics_particle_group_begin);
QVL_FUNCTION(physics_particle_group_circle);
QVL_FUNCTION(physics_particle_group_box);
QVL_FUNCTION(physics_particle_group_polygon);
QVL_FUNCTION(physics_particle_group_add_point);
QVL_FUNCTION(physics_particle_group_end);
QVL_FUNCTION(physics_particle_group_join);
QVL_FUNCTION(physics_particle_group_delete);
QVL_FUNCTION(physics_particle_group_count);
QVL_FUNCTION(physics_particle_group_get_data);
QVL_FUNCTION(physics_particle_group_get_mass);
QVL_FUNCTION(physics_particle_group_get_inertia);
QVL_FUNCTION(physics_particle_group_get_centre_x);
QVL_FUNCTION(physics_particle_group_get_centre_y);
QVL_FUNCTION(physics_particle_group_get_vel_x);
QVL_FUNCTION(physics_particle_group_get_vel_y);
QVL_FUNCTION(physics_particle_group_get_ang_vel);
QVL_FUNCTION(physics_particle_group_get_x);
QVL_FUNCTION(physics_particle_group_get_y);
QVL_FUNCTION(physics_particle_group_get_angle);
QVL_FUNCTION(physics_particle_set_group_flags);
QVL_FUNCTION(physics_particle_get_group_flags);
QVL_FUNCTION(physics_particle_get_max_count);
QVL_FUNCTION(physics_particle_get_radius);
QVL_FUNCTION(physics_particle_get_density);
QVL_FUNCTION(physics_particle_get_damping);
QVL_FUNCTION(physics_particle_get_gravity_scale);
QVL_FUNCTION(physics_particle_set_max_count);
QVL_FUNCTION(physics_particle_set_radius);
QVL_FUNCTION(physics_particle_set_density);
QVL_FUNCTION(physics_particle_set_damping);
QVL_FUNCTION(physics_particle_set_gravity_scale);

namespace testing_physics {

class PhysicsBuiltinsRegistration : public testing::Environment {
 public:
  void SetUp() override {
    // One name stands for the whole set: if it is found, the builtins are already registered and
    // are not added again, for example when gtest repeats SetUp under --gtest_repeat. The id is
    // needed only as the lookup's output.
    if (int32_t id; !Function_Find("physics_world_create", &id)) InitPhysicsFunctions();
  }
};
// Being inline, this is a single variable however many test files include the header, so the
// environment is added once. gtest owns the object and deletes it; do not delete it through this
// pointer.
inline testing::Environment* const kPhysicsBuiltinsRegistration =
    testing::AddGlobalTestEnvironment(new PhysicsBuiltinsRegistration);

}  // namespace testing_physics
