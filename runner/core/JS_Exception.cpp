// JS_Exception: the pending exception and its travel through bytecode frames to native code, error
// objects, the "TdQVLException" struct, and the handler of uncaught exceptions.
#include "core/JS_Exception.h"

#include <cstring>
#include <string>

#include "core/Array_Class.h"
#include "core/Code_Args.h"
#include "core/Code_Calls.h"
#include "core/Code_Function.h"
#include "core/Code_Method.h"
#include "core/GC_Main.h"
#include "core/JS_Property.h"
#include "core/Object_Types.h"
#include "core/Script_Main.h"
#include "core/Value_Seams.h"
#include "core/Variable_Names.h"

bool g_JSExceptionPending = false;
bool g_JSExceptionPropagating = false;
// JS_Throw records here the frame whose try block took the pending value.
void* g_JSCatchingFrame = nullptr;

namespace {

constexpr const char* kExceptionClass = "TdQVLException";

RValue g_pending = {{0.0}, 0, kKindUnset};
// The handler of uncaught exceptions: undefined, or a method value whose object the container keeps.
RValue g_handler = {{0.0}, 0, kKindUndefined};

// Both values may name objects that the collector frees once it shuts down.
void ForgetValues() {
  // Each value goes back to its initial kind after the release, so a second run of the hook, or a
  // later read, finds nothing to free.
  RValue_FreeIfManaged(&g_pending);
  RValue_InitUnset(&g_pending);
  RValue_FreeIfManaged(&g_handler);
  RValue_InitUndefined(&g_handler);
}
void ArmShutdownHook() { GC_AddShutdownHook(ForgetValues); }

void SetPending(const RValue* value) {
  // The copy is taken before the old value is released, because value may be g_pending itself. The
  // caller keeps its own reference.
  RValue copy;
  RValue_InitCopy(&copy, value);
  RValue_FreeIfManaged(&g_pending);
  g_pending = copy;
  g_JSExceptionPending = true;
  ArmShutdownHook();
}

bool IsExceptionStruct(const RValue* value) {
  // Recognition is by class name, so the structs that JS_MakeExceptionValue builds pass and the
  // "Error" objects of JS_NewError do not.
  TdObjectBase* object = RValue_AsObject(value);
  return object != nullptr && object->m_className != nullptr && std::strcmp(object->m_className, kExceptionClass) == 0;
}

// A member of a struct by name, null when the name is unknown or the member is absent.
const RValue* MemberOf(TdObjectBase* object, const char* name) {
  const int32_t id = Variable_FindSlot(name);
  RValue* slot = id >= 0 ? object->GetSlot(id) : nullptr;
  return slot != nullptr && RValue_GetKind(slot) != kKindUnset ? slot : nullptr;
}

std::string TextOf(const RValue* value, bool* ok) {
  RValue text;
  RValue_InitUndefined(&text);
  const int32_t status = JS_ToString(&text, value);
  *ok = status == kJSDone && RValue_GetKind(&text) == kKindString;
  std::string out = RValue_GetStringText(&text);
  RValue_FreeIfManaged(&text);
  return out;
}

std::string CallStackText() {
  std::string text;
  for (const std::string& line : Error_CollectStackLines()) {
    text += line;
    text += '\n';
  }
  return text;
}

// Bool counts as a function index here. A ref does not, so F_ExceptionUnhandledHandler sends it to
// the callable test, which refuses it.
bool IsNumeric(uint32_t kind) {
  return kind == kKindNumber || kind == kKindInt32 || kind == kKindInt64 || kind == kKindBool;
}

}  // namespace

const RValue* JS_PendingException() { return &g_pending; }

// ---- throwing ----

void JS_ThrowValue(const RValue* value) {
  SetPending(value);
  JS_Throw();
}

void JS_NewError(const char* name, TdObjectBase* prototype, RValue* out, int32_t messageFlag,
                 const RValue* messageValue) {
  TdObjectBase* error = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  error->m_flags |= kObjFlagExtensible;
  error->m_className = "Error";
  JS_InstallDefaultHooks(error);
  error->SetPrototype(prototype);
  // out must be initialised and must not be messageValue, which is read only after out has been
  // overwritten.
  RValue_FreeIfManaged(out);
  out->pObj = error;
  out->flags = 0;
  out->kind = kKindStruct;

  bool ok = false;
  const std::string message = messageFlag > 0 && messageValue != nullptr ? TextOf(messageValue, &ok) : std::string();
  error->AddString("message", message.c_str(), 0);
  error->AddString("name", name, 0);
  error->AddString("callstack", CallStackText().c_str(), 0);
  RValue holder;
  RValue_InitUndefined(&holder);
  JS_NewObject(&holder);
  holder.pObj->AddObject("constructor", error, kPropMethod);
  RValue* member = error->GetWriteSlot(0);
  // The holder's reference moves into slot 0, so holder itself is not freed. The flags are set
  // after the copy, which brings holder's flags along, and the barrier tells the collector of the
  // new link from error to holder.
  RValue_FreeIfManaged(member);
  *member = holder;
  member->flags = kPropMethod;
  GC_WriteBarrier(error, holder.pObj);
}

void JS_ThrowReferenceError(const char* message) {
  RValue text, error;
  Code_InitString(&text, message);
  RValue_InitUndefined(&error);
  JS_NewError("ReferenceError", JS_GetBaseObjectPrototype(), &error, 1, &text);
  RValue_FreeIfManaged(&text);
  SetPending(&error);
  JS_Throw();
}

void JS_Throw() {
  // A return from here is normal: the interpreter has picked a try block, and native callers must
  // be ready to go on after JS_Throw. Without a try, an exception struct leaves as a C++ throw,
  // while other values are turned into text for a report.
  if (void* frame = g_StructInterpreter.resumeAtTry()) {
    g_JSCatchingFrame = frame;
    return;
  }
  g_JSExceptionPropagating = false;
  if (IsExceptionStruct(&g_pending)) throw TdQVLException(&g_pending, JS_ExceptionDetailsOf(&g_pending));
  bool ok = false;
  // Converting an object to text can run its script methods, and a conversion that fails ends the
  // call here.
  const std::string text = TextOf(&g_pending, &ok);
  if (!ok) return;
  TdObjectBase* object = RValue_AsObject(&g_pending);
  const RValue* callstack =
      object != nullptr && object->HasValue("callstack") ? MemberOf(object, "callstack") : nullptr;
  if (callstack != nullptr) {
    const std::string stack = TextOf(callstack, &ok);
    Code_ReportError("Unable to find a handler for exception %s\n%s\n", text.c_str(), stack.c_str());
  } else {
    Code_ReportError("Unable to find a handler for exception %s\n", text.c_str());
  }
}

void Code_ThrowValue(const RValue* value) {
  // Objects go straight into a C++ exception without touching g_pending, and their details are
  // null unless they are exception structs. Other values take the pending route.
  if (RValue_AsObject(value) != nullptr) throw TdQVLException(value, JS_ExceptionDetailsOf(value));
  JS_ThrowValue(value);
}

// ---- the exception struct of runner errors ----

std::shared_ptr<const TdQVLExceptionDetails> JS_ExceptionDetailsOf(const RValue* value) {
  // Passing this check also means that pObj is not null. Members that are absent leave the
  // defaults in details.
  if (!IsExceptionStruct(value)) return nullptr;
  TdObjectBase* object = value->pObj;
  auto details = std::make_shared<TdQVLExceptionDetails>();
  if (const RValue* v = MemberOf(object, "message")) details->message = RValue_GetStringText(v);
  if (const RValue* v = MemberOf(object, "longMessage")) details->longMessage = RValue_GetStringText(v);
  if (const RValue* v = MemberOf(object, "script")) details->script = RValue_GetStringText(v);
  if (const RValue* v = MemberOf(object, "line"); v != nullptr && RValue_GetKind(v) == kKindNumber)
    details->line = v->val;
  // A stacktrace member of another kind, or an array value without storage, leaves the list empty.
  if (const RValue* v = MemberOf(object, "stacktrace"); v != nullptr && RValue_GetKind(v) == kKindArray && v->pRefArray)
    for (int32_t i = 0; i < v->pRefArray->GetLength(); ++i)
      details->stacktrace.emplace_back(RValue_GetStringText(v->pRefArray->GetItem(i)));
  return details;
}

void JS_MakeExceptionValue(RValue* out, const TdQVLExceptionDetails& details) {
  TdObjectBase* prototype = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  prototype->m_flags |= kObjFlagExtensible;
  prototype->m_className = "[[TdQVLException]]";
  JS_InstallDefaultHooks(prototype);
  // toString sits on the prototype, where JS_OrdinaryToPrimitive looks it up when the exception is
  // turned into text.
  prototype->AddObject("toString", JS_NewNativeFunction(JS_StructToString, 0, false), kPropMethod);

  TdObjectBase* exception = TdObjectBase::Alloc(0, kKindUnset, kObjStruct, false);
  exception->m_flags |= kObjFlagExtensible;
  exception->m_className = kExceptionClass;
  JS_InstallDefaultHooks(exception);
  exception->SetPrototype(prototype);
  exception->AddString("message", details.message.c_str(), kPropAll);
  exception->AddString("longMessage", details.longMessage.c_str(), kPropAll);
  exception->AddString("script", details.script.c_str(), kPropAll);
  exception->AddReal("line", details.line, kPropAll);
  RValue stack;
  RValue_InitUndefined(&stack);
  // Making the array may start a collection while just a local pointer names exception, so it is
  // rooted for that call.
  GC_PushRoot(exception);
  RValue_MakeArray(&stack);
  GC_PopRoots(1);
  RefDynamicArrayOfRValue* lines = stack.pRefArray;
  // Growing first gives GetItem a slot for each index the loop writes.
  lines->Grow(static_cast<int32_t>(details.stacktrace.size()));
  for (size_t i = 0; i < details.stacktrace.size(); ++i)
    Code_InitString(lines->GetItem(static_cast<int32_t>(i)), details.stacktrace[i].c_str());
  exception->AddValue("stacktrace", &stack, kPropAll);
  RValue_Free(&stack);

  // out is overwritten without a release, unlike in JS_NewError, so it must own nothing on entry.
  out->pObj = exception;
  out->flags = 0;
  out->kind = kKindStruct;
}

// ---- uncaught exceptions ----

void F_ExceptionUnhandledHandler(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
  RValue handler;
  RValue_InitUndefined(&handler);
  // Without an argument handler stays undefined, which uninstalls the current one.
  if (argc > 0) RValue_InitCopy(&handler, &args[0]);
  struct Release {
    RValue* v;
    ~Release() { RValue_FreeIfManaged(v); }
  } release{&handler};
  if (IsNumeric(RValue_GetKind(&handler))) {
    // Ids below Function_Count name built-in functions, and those from kFirstScriptFunctionId up
    // name scripts: kFirstScriptFunctionId + 2 asks Script_Get for 2. A bad id returns before
    // g_handler is touched.
    const int32_t k = RValue_ToInt32(&handler);
    const bool builtin = k >= 0 && k < Function_Count();
    const bool script = k > kFirstScriptFunctionId - 1 && Script_Get(k - kFirstScriptFunctionId) != nullptr;
    if (!builtin && !script) {
      Code_ReportError("attempting to call invalid function with script index %d", k);
      return;
    }
    RValue method;
    RValue_InitUndefined(&method);
    g_ValueSeams.methodFromFunctionIndex(&method, self, other, k);
    RValue_FreeIfManaged(&handler);
    handler = method;
  } else if (RValue_GetKind(&handler) != kKindUndefined && !JS_IsCallable(&handler)) {
    Code_ReportError("argument needs to be callable");
    return;
  }
  // Removing before adding matters when the same method is installed again: the other order could
  // leave it out of the container, with nothing to keep its object.
  if (CScriptRef* previous = Code_MethodOf(&g_handler)) GCObjectContainer::Remove(previous);
  if (TdObjectBase* next = RValue_AsObject(&handler)) GCObjectContainer::Add(next);
  RValue_FreeIfManaged(result);
  *result = g_handler;  // the previous handler's reference moves to the result
  // g_handler is filled without a release, because its old reference now belongs to result. The
  // local handler is released on exit, so g_handler needs a copy of its own.
  RValue_InitCopy(&g_handler, &handler);
  ArmShutdownHook();
}

bool JS_RunUnhandledHandler(const RValue* exception, RValue* result) {
  // The result false covers both a missing handler, as undefined is not callable, and one that
  // threw. The caller can rely on result holding the handler's answer just when this returns true.
  if (!JS_IsCallable(&g_handler)) return false;
  RValue handler, argument;
  RValue_InitCopy(&handler, &g_handler);  // the handler may replace itself while it runs
  RValue_InitCopy(&argument, exception);
  RValue* argv[1] = {&argument};
  TdObjectBase* global = GC_GetGlobalObject();
  bool ran = true;
  try {
    Code_CallValue(global, global, result, 1, &handler, argv);
  } catch (const TdQVLException&) {
    // A handler that throws has no exit code to give: the report of the original exception follows.
    ran = false;
  }
  RValue_FreeIfManaged(&argument);
  RValue_FreeIfManaged(&handler);
  return ran;
}
