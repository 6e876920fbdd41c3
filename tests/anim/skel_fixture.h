// The kit's tests' fixture: the arm of skel_arm.h read, posed in its setup pose with its default skin.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "anim/Skel_Animation.h"
#include "anim/Skel_AnimationState.h"
#include "anim/Skel_Atlas.h"
#include "anim/Skel_Json.h"
#include "anim/Skel_Skeleton.h"
#include "anim/skel_arm.h"

namespace skel_test {

// Reads the arm; every test starts with y up and the default hooks.
class ArmTest : public testing::Test {
 protected:
  void SetUp() override {
    Skel_SetYDown(false);
    SkelString error;
    atlas = Skel_ReadAtlas(kArmAtlas, sizeof kArmAtlas - 1, "art/", nullptr, &error);
    ASSERT_NE(atlas, nullptr) << error;
    reader = Skel_NewJsonReader(atlas);
    data = Skel_ReadSkeletonData(reader, kArmSkeleton, sizeof kArmSkeleton - 1);
    ASSERT_NE(data, nullptr) << reader->error;
    skeleton = Skel_NewSkeleton(data);
    Skel_SetSkin(skeleton, data->defaultSkin);
    Skel_SetSlotsToSetupPose(skeleton);
  }
  void TearDown() override {
    Skel_SetYDown(false);
    Skel_DisposeSkeleton(skeleton);
    Skel_DisposeSkeletonData(data);
    Skel_DisposeJsonReader(reader);
    Skel_DisposeAtlas(atlas);
  }
  SkelBone& Bone(const char* name) { return *Skel_FindBone(skeleton, name); }
  SkelSlot& Slot(const char* name) { return *Skel_FindSlot(skeleton, name); }

  SkelAtlas* atlas = nullptr;
  SkelJsonReader* reader = nullptr;
  SkelSkeletonData* data = nullptr;
  SkelSkeleton* skeleton = nullptr;
};

}  // namespace skel_test
