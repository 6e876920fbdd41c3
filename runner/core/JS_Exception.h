// JS_Exception: script exceptions of the struct runtime: the pending exception, throws that travel
// through bytecode frames or leave them as native TdQVLException throws, the runtime's own error objects,
// the "TdQVLException" struct of runner errors and the handler of uncaught exceptions.
//
// Invariant: the pending flag is set by every throw and cleared only by the end of a catch block; the
// propagating flag is set only while a throw travels through bytecode frames.
#pragma once
#include <cstdint>

#include "core/Code_Error.h"
#include "core/Value.h"

class TdObjectBase;
class CInstance;

extern bool g_JSExceptionPending;
extern bool g_JSExceptionPropagating;
// The pending exception value (owned).
const RValue* JS_PendingException();
// The bytecode frame that resumed at a catch or finally block, or null.
extern void* g_JSCatchingFrame;

// pending = a copy of the value, then JS_Throw.
void JS_ThrowValue(const RValue* value);
void JS_ThrowReferenceError(const char* message);
// An error object of class "Error"; the message is the text of messageValue when messageFlag > 0.
void JS_NewError(const char* name, TdObjectBase* prototype, RValue* out, int32_t messageFlag,
                 const RValue* messageValue);
// Hands the pending exception to the bytecode frames, else to native code: a "TdQVLException" struct is
// thrown as a TdQVLException; any other value becomes the runtime error
// "Unable to find a handler for exception %s\n".
void JS_Throw();
// The throw statement of compiled scripts: a struct is thrown as itself, so the catch block receives
// that very struct; any other value takes the struct runtime's throw (JS_ThrowValue).
void Code_ThrowValue(const RValue* value);

// The details of a runner error rebuilt from a "TdQVLException" struct (its members), for the report.
std::shared_ptr<const TdQVLExceptionDetails> JS_ExceptionDetailsOf(const RValue* value);
// The "TdQVLException" struct of a runner error (out is raw storage).
void JS_MakeExceptionValue(RValue* out, const TdQVLExceptionDetails& details);

// exception_unhandled_handler: installs the handler and returns the previous one.
void F_ExceptionUnhandledHandler(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Runs the handler with the global object as self and other; false when none is callable.
bool JS_RunUnhandledHandler(const RValue* exception, RValue* result);
