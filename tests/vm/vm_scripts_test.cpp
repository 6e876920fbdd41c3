// Bytecode scripts made in the test process and run through Code_Execute: what an error leaves
// behind on its way out of the interpreter, and the calls between bytecode and the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Array_Class.h"
#include "core/GC_Main.h"
#include "core/Object_Class.h"
#include "core/Variable_Names.h"
#include "vm_assembled.h"
#include "vm_scripts.h"

namespace {
namespace scripts_test {

class VMScriptsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vmtest::LoadStrings({"x", "text"}, &Image(), &Strings()); }
  static void TearDownTestSuite() { GameData_FreeLoadState(); }
  static std::vector<uint8_t>& Image() {
    static std::vector<uint8_t> image;
    return image;
  }
  static std::vector<std::string>& Strings() {
    static std::vector<std::string> strings;
    return strings;
  }
  void SetUp() override {
    testing_core::ResetErrorState();
    VM_Install();
    ObjectModel_InstallValueSeams();
    symbols_.strings = Strings();
    for (const char* name : {"vs_text", "vs_n"}) symbols_.variables[name] = Variable_FindOrAddName(name);
    self_ = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
    GC_PushRoot(self_);
    Code_InitString(self_->GetOrCreateSlot(symbols_.variables["vs_text"]), "held");
  }
  void TearDown() override { GC_PopRoots(1); }

  // Runs script i of the loaded scripts with self_; the value it returns or the error's text.
  vmtest::Outcome Run(vmtest::AssembledScripts& scripts, int32_t i) {
    vmtest::Outcome out;
    RValue_InitUndefined(&out.value);
    try {
      Code_Execute(self_, self_, scripts.Code(i), &out.value, 0);
    } catch (const TdQVLException& ex) {
      out.error = ex.Details() != nullptr ? ex.Details()->message : "(no text)";
    }
    return out;
  }
  int32_t HeldReferences() { return self_->GetSlot(symbols_.variables["vs_text"])->pRefString->m_refCount; }

  vmasm::Symbols symbols_;
  TdObjectBase* self_ = nullptr;
};

// An error raised inside a callee leaves both activations' levels: the copies of self's string
// that each level held (values, and string items pushed from the table) are given back, whatever
// raised it: a conversion, an operator, a call naming no script, a builtin.
TEST_F(VMScriptsTest, ErrorsReleaseTheItemsOfEveryLevel) {
  const struct {
    const char* what;
    const char* failing;  // leaves one value on success
    const char* error;
  } cases[] = {
      {"conversion", " push.s \"x\"\n conv.s.d\n conv.d.v\n", "unable to convert string \"x\" to float"},
      {"operator", " push.i.e 1\n push.i.e 0\n div.i.i\n conv.i.v\n", "DoDiv :: Divide by zero"},
      {"operator on values", " push.v self.$vs_text$\n push.i.e 1\n conv.i.v\n sub.v.v\n", "unable to convert string \"held\""},
      {"no such script", " push.v self.$vs_text$\n push.i 123456\n conv.i.v\n call.i 499999 argc=2\n",
       "call to non-existent script"},
      {"in a with-block", " push.i.e -1\n pushenv p\nb:\n push.s \"x\"\n conv.s.d\n popz.d\np:\n popenv b\n"
       " push.i.e 1\n conv.i.v\n", "unable to convert string \"x\" to float"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vmtest::AssembledScripts scripts;
    ASSERT_TRUE(scripts.Load(std::string(".function qvl_Script_outer\n"
                                         " push.v self.$vs_text$\n push.s \"text\"\n push.v self.$vs_text$\n"
                                         " call.i qvl_Script_inner argc=1\n popz.v\n popz.s\n ret.v\n"
                                         ".function qvl_Script_inner args=1\n"
                                         " push.v self.$vs_text$\n push.s \"x\"\n") +
                                 c.failing + " popz.v\n popz.s\n ret.v\n",
                             symbols_));
    ASSERT_EQ(HeldReferences(), 1);
    const vmtest::Outcome out = Run(scripts, 0);
    EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
    EXPECT_EQ(HeldReferences(), 1);
  }
}

}  // namespace scripts_test
}  // namespace
