/* A native extension that calls the runner back through the table its initialise entry is handed.
   It knows the runner only by the table's slot numbers and the value layout, as a library built
   elsewhere would. Built twice: with the C entry name, and (IFACE_MANGLED) with the C++ one. */
#include <pthread.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* The library copies the runner's function table when it is initialised, and its exported
   functions, called from a game's scripts, then cast entries of that copy and call the runner
   through them. Most of what they learn goes to stderr as 0/1 flags and values, which the test
   matches as text, so formats and line order matter. The initialise entry has to run before any
   function that uses a slot. Some exports work in pairs over static state: one starts a thread or
   a download, and a second is polled until it answers 1. */
struct Value {
  union {
    double val;
    int64_t v64;
    void* ptr;
  };
  uint32_t flags;
  uint32_t kind;
};
/* Number being 0 matters below: a Value cleared with memset is already a valid number holding 0.0. */
enum { kNumber = 0, kString = 1, kArray = 2, kStruct = 6 };

/* Slots 0 to 98. With 8-byte pointers that is 99 * 8 = 792 bytes, the size the test expects the
   runner to announce. */
static void* slots[99];
/* Kept so that iface_runner can print the announced size again, long after the initialise call has
   returned. */
static uint64_t tableSize;
/* iface_consoles returns this to the script, which shows that the entry ran exactly once for the
   load. */
static int initialiseCalls;

/* The cast is unchecked: the type given has to match the signature of the function in that slot,
   or the call is undefined behaviour. */
#define SLOT(type, i) ((type)slots[i])
typedef void (*PrintFn)(const char*, ...);
typedef void (*ReportFn)(const char*, ...);
typedef void* (*AllocFn)(size_t);
typedef void (*FreeFn)(void*);
/* The Arg types take the whole argument array and an index; the Value types further down take the
   address of a single value. */
typedef double (*ArgRealFn)(const struct Value*, int);
typedef int32_t (*ArgInt32Fn)(const struct Value*, int);
typedef const char* (*ArgStringFn)(const struct Value*, int);
typedef bool (*ValueBoolFn)(const struct Value*);
typedef uint32_t (*KindFn)(const struct Value*);
typedef void (*SetStringFn)(struct Value*, const char*);
typedef void (*ArrayOfRealsFn)(struct Value*, int32_t, const double*);
typedef int32_t (*FindIdFn)(const char*);
typedef bool (*FunctionFindFn)(const char*, int32_t*);
typedef void* (*MutexCreateFn)(const char*);
typedef void (*MutexFn)(void*);
typedef bool (*MutexLockFn)(void*);
typedef bool (*BufferGetFn)(int32_t, void**, int32_t*);
typedef int32_t (*BufferSetFn)(int32_t, int32_t, const void*, int32_t, bool, bool);
typedef int32_t (*BufferCreateFn)(int32_t, int32_t, int32_t);
typedef bool (*Base64Fn)(const void*, int32_t, char*, int32_t);
typedef void (*PathFn)(const char*);
typedef bool (*PathQueryFn)(const char*);
typedef void (*StructCreateFn)(struct Value*);
typedef void (*StructAddRealFn)(struct Value*, const char*, double);
typedef void (*StructAddBoolFn)(struct Value*, const char*, bool);
typedef void (*StructAddInt32Fn)(struct Value*, const char*, int32_t);
typedef void (*StructAddInt64Fn)(struct Value*, const char*, int64_t);
typedef void (*StructAddStringFn)(struct Value*, const char*, const char*);
typedef struct Value* (*StructMemberFn)(struct Value*, const char*);
/* The last parameter goes both ways: room in the names array on entry, number of names stored on
   return. The function's result is the full member count. */
typedef int32_t (*StructNamesFn)(struct Value*, const char**, int32_t*);
typedef struct Value* (*ArgStructFn)(struct Value*, int);
typedef const char* (*OptionStringFn)(const char*, const char*);
typedef double (*OptionRealFn)(const char*, const char*);
typedef bool (*FlagFn)(void);
typedef int32_t (*ArrayLengthFn)(const struct Value*);
/* A count, then that many triples of key, number and text. A text that is not null is the one
   stored, so "b", 0.0, "text" reads back as "text". Numbers need a decimal point, since variable
   arguments are not converted to double. */
typedef int32_t (*CreateMapFn)(int32_t, ...);
typedef bool (*MapAddRealFn)(int32_t, const char*, double);

#ifdef IFACE_MANGLED
/* The file is C, so the label is what gives the symbol its C++ name. It has to be on a declaration
   ahead of the definition. */
bool TdExtensionInitialise(void* const* table, uint64_t size) __asm__("_Z21TdExtensionInitialisePK17TdRunnerInterfacem");
#endif
/* The bool-returning form; its result is ignored. */
bool TdExtensionInitialise(void* const* table, uint64_t size) {
  ++initialiseCalls;
  tableSize = size;
  memcpy(slots, table, sizeof slots); /* the table lives only during this call */
  /* Entry 54 is the address of an int32_t, so it is read and not called. Entry 31 is expected to
     be null and must never be called. */
  fprintf(stderr, "initialise %llu null31 %d variable %d\n", (unsigned long long)size, table[31] == NULL,
          *(int32_t*)table[54]);
  return true;
}

/* Consoles: slot 0 cuts at 1,023 characters and writes '%' as it stands; slot 1 has no limit. */
double iface_consoles(void) {
  char text[2001];
  memset(text, 'a', 2000);
  /* The letter changes exactly at the limit: 1,023 'a' and then 977 'b'. A cut in the right place
     leaves no 'b' before the "|" of the next print. */
  memset(text + 1023, 'b', 2000 - 1023);
  text[2000] = 0;
  SLOT(PrintFn, 0)("%s", text);
  /* The text with the '%' is an argument, not the format, so "100%d" has to come out literally. */
  SLOT(PrintFn, 0)("%s", "|\nrate 100%d\n");
  /* Index 2000 still holds the terminator set above. */
  memset(text, 'c', 2000);
  SLOT(PrintFn, 1)("%s|%d\n", text, 7);
  return initialiseCalls;
}

/* Memory, scripts, functions, locks, options and the header flag. */
double iface_runner(void) {
  /* Five letters and the terminator. */
  char* copy = SLOT(AllocFn, 4)(6);
  memcpy(copy, "hello", 6);
  /* Slot 5 resizes the block and may move it, so the old pointer is replaced by the result. The
     text has to survive, as it is printed below. */
  copy = ((void* (*)(void*, size_t))slots[5])(copy, 64);
  char* dup = ((char* (*)(const char*))slots[7])(copy);
  /* Starts at -1 so that the functionId >= 0 printed below proves the slot filled it in. */
  int32_t functionId = -1;
  const bool found = SLOT(FunctionFindFn, 32)("external_call", &functionId);
  void* lock = SLOT(MutexCreateFn, 41)("iface");
  const bool locked = SLOT(MutexLockFn, 43)(lock);
  /* Unlocked before slot 42 destroys it. */
  SLOT(MutexFn, 44)(lock);
  SLOT(MutexFn, 42)(lock);
  /* Destroying a null lock has to be harmless: the line printed next only appears if this call
     returns. */
  SLOT(MutexFn, 42)(NULL);
  fprintf(stderr, "runner %s %s script %d nameless %d function %d %d lock %d label %s rate %g flag %d size %llu\n", copy,
          dup, SLOT(FindIdFn, 30)("iface_script"), SLOT(FindIdFn, 30)("qvl_Script_no_such"), found, functionId >= 0,
          locked, SLOT(OptionStringFn, 95)("Iface", "label"), SLOT(OptionRealFn, 96)("Iface", "rate"),
          SLOT(FlagFn, 97)(), (unsigned long long)tableSize);
  /* Both blocks came from the runner's allocator, so they go back through slot 6 and not through
     free(). */
  SLOT(FreeFn, 6)(copy);
  SLOT(FreeFn, 6)(dup);
  return 1;
}

/* Buffers: an empty one, one written and read back, a free index (outputs untouched). */
double iface_buffers(void) {
  const int32_t buffer = SLOT(BufferCreateFn, 53)(16, 1, 1);
  /* A pointer that is not null, and a size of -1, so that the null and the 0 expected for an empty
     buffer can only come from the slot. */
  void* memory = (void*)1;
  int32_t size = -1;
  const bool empty = SLOT(BufferGetFn, 51)(buffer, &memory, &size);
  fprintf(stderr, "empty %d memory %d size %d\n", empty, memory == NULL, size);
  /* Five bytes written at offset 2 end at 2 + 5 = 7, which is both the value returned and the
     buffer's new size. */
  const int32_t end = SLOT(BufferSetFn, 52)(buffer, 2, "abcde", 5, false, false);
  SLOT(BufferGetFn, 51)(buffer, &memory, &size);
  /* Skips the two bytes before the offset, and limits the print to 5 because the data has no
     terminator. */
  fprintf(stderr, "written %d size %d bytes %.5s\n", end, size, (const char*)memory + 2);
  /* Slot 51 hands out a block that the caller has to free. */
  SLOT(FreeFn, 6)(memory);
  /* Fresh marker values: after a failed read both must still be there. */
  memory = (void*)1;
  size = -7;
  const bool missing = SLOT(BufferGetFn, 51)(9999, &memory, &size);
  fprintf(stderr, "missing %d untouched %d %d set %d\n", missing, memory == (void*)1, size == -7,
          SLOT(BufferSetFn, 52)(9999, 0, "x", 1, false, false));
  return buffer;
}

/* Base64 needs m / 4 - 1 >= ceil(n / 3); the sandbox lists; the callbacks of RegisterCallbacks. */
static CreateMapFn registeredCreateMap;
static MapAddRealFn registeredAddReal;
static int registrations;
/* The runner calls this when a script defines the function, not when it calls it: two defines
   print registrations 1 and 2. Only the two pointers iface_misc uses are kept. */
void iface_RegisterCallbacks(void* postEvent, void* createMap, void* addReal, void* addString) {
  ++registrations;
  registeredCreateMap = (CreateMapFn)createMap;
  registeredAddReal = (MapAddRealFn)addReal;
  fprintf(stderr, "registered %d %d\n", registrations, postEvent != NULL && addString != NULL);
}
double iface_misc(const char* folder) {
  char out[16];
  /* No zero byte is left in the array, so printing it as a string relies on the slot writing the
     terminator. */
  memset(out, 'z', sizeof out);
  const unsigned char data[3] = {1, 2, 3};
  /* Three bytes need ceil(3 / 3) = 1. A size of 7 gives 7 / 4 - 1 = 0 and is refused; the 8 below
     gives 1 and yields "AQID". */
  const bool small = SLOT(Base64Fn, 65)(data, 3, out, 7);
  const bool fits = SLOT(Base64Fn, 65)(data, 3, out, 8);
  fprintf(stderr, "base64 %d %d %s\n", small, fits, out);
  SLOT(PathFn, 67)(folder);
  /* The same folder again: the test counts the entries of the read list and expects one. */
  SLOT(PathFn, 67)(folder);
  fprintf(stderr, "allowed %d\n", SLOT(PathQueryFn, 81)(folder));
  /* Set only if the script defined iface_RegisterCallbacks before calling this. */
  if (registeredCreateMap != NULL) {
    const int32_t map = registeredCreateMap(1, "key", 0.0, "text");
    fprintf(stderr, "map %d add %d\n", map >= 0, registeredAddReal(map, "n", 2.5));
  }
  return 0;
}

/* Builtin-signature exports: they read the script's arguments through the table. */
void iface_args(struct Value* result, void* self, void* other, int argc, struct Value* args)
    __asm__("_Z10iface_argsR6RValueP9CInstanceS2_iPS_");
/* Reads args[0] to args[2] without consulting argc, so the script has to pass a number, a text and
   a truth value, in that order. With 2.75, the integer readers give 2. */
void iface_args(struct Value* result, void* self, void* other, int argc, struct Value* args) {
  (void)self;
  (void)other;
  char text[256];
  snprintf(text, sizeof text, "argc %d real %g int %d text %s truth %d kind %u", argc, SLOT(ArgRealFn, 10)(args, 0),
           SLOT(ArgInt32Fn, 11)(args, 0), SLOT(ArgStringFn, 16)(args, 1), SLOT(ValueBoolFn, 17)(&args[2]),
           SLOT(KindFn, 26)(&args[1]));
  SLOT(SetStringFn, 28)(result, text);
  /* Here args alone means &args[0]: slots 17 to 21 take one value, while slots 9 to 15 take the
     array and an index. */
  fprintf(stderr, "number as float %g uint %u int64 %lld either %lld real %g bool %d int64 %lld int32 %d pointer %lld "
          "kind %s\n",
          SLOT(float (*)(const struct Value*, int), 9)(args, 0), SLOT(uint32_t(*)(const struct Value*, int), 12)(args, 0),
          (long long)SLOT(int64_t(*)(const struct Value*, int), 13)(args, 0),
          (long long)SLOT(int64_t(*)(const struct Value*, int), 15)(args, 0), SLOT(double (*)(const struct Value*), 18)(args),
          SLOT(ValueBoolFn, 17)(args), (long long)SLOT(int64_t(*)(const struct Value*), 20)(args),
          SLOT(int32_t(*)(const struct Value*), 21)(args), (long long)SLOT(int64_t(*)(const struct Value*), 19)(args),
          SLOT(const char* (*)(const struct Value*), 71)(&args[1]));
}

/* A struct of five members: two names fit, the count says two, the result says five. */
void iface_struct(struct Value* result, void* self, void* other, int argc, struct Value* args)
    __asm__("_Z12iface_structR6RValueP9CInstanceS2_iPS_");
void iface_struct(struct Value* result, void* self, void* other, int argc, struct Value* args) {
  (void)other;
  (void)argc;
  (void)args;
  SLOT(StructCreateFn, 75)(result);
  SLOT(StructAddBoolFn, 76)(result, "on", true);
  SLOT(StructAddRealFn, 77)(result, "x", 1.5);
  SLOT(StructAddInt32Fn, 78)(result, "n", 3);
  SLOT(StructAddStringFn, 80)(result, "name", "five");
  /* 1LL << 40 does not fit in 32 bits, so a slot that narrowed the value would lose it. */
  SLOT(StructAddInt64Fn, 90)(result, "big", 1LL << 40);
  /* Zeroed, and larger than the count of 2, so that names[2] still being null shows the slot kept
     to the limit. */
  const char* names[5] = {0};
  int32_t count = 2;
  const int32_t members = SLOT(StructNamesFn, 92)(result, names, &count);
  struct Value* x = SLOT(StructMemberFn, 91)(result, "x");
  struct Value empty;
  memset(&empty, 0, sizeof empty);
  SLOT(ArrayOfRealsFn, 29)(&empty, 0, NULL);
  struct Value three;
  memset(&three, 0, sizeof three);
  const double numbers[3] = {1, 2, 3};
  SLOT(ArrayOfRealsFn, 29)(&three, 3, numbers);
  struct Value got;
  memset(&got, 0, sizeof got);
  /* Index 1 of {1, 2, 3}, so got becomes 2. */
  const bool read = ((bool (*)(struct Value*, struct Value*, void*, int32_t, bool, bool))slots[24])(&got, &three, self, 1,
                                                                                                   false, false);
  struct Value seven;
  memset(&seven, 0, sizeof seven);
  /* Stored at index 4 of an array of three, which grows it to length 5. */
  seven.val = 7;
  ((void (*)(struct Value*, struct Value*, void*, int32_t))slots[23])(&three, &seven, self, 4);
  struct Value copy;
  memset(&copy, 0, sizeof copy);
  copy.kind = 5; /* undefined */
  ((void (*)(struct Value*, const struct Value*))slots[25])(&copy, &three);
  fprintf(stderr, "indexed %d %g length %d copy %d\n", read, got.val, SLOT(ArrayLengthFn, 98)(&three),
          SLOT(ArrayLengthFn, 98)(&copy));
  /* Slot 27 releases a value. The copy goes first, and three must still report length 5
     afterwards, so the two releases have to be independent. */
  SLOT(MutexFn, 27)(&copy);
  struct Value number;
  memset(&number, 0, sizeof number);
  /* A plain number has length -1 and an empty array 0, so callers can tell the two apart. "y" was
     never added, just like "nope". */
  fprintf(stderr, "members %d count %d named %d x %g missing %d lengths %d %d %d\n", members, count,
          names[0] != NULL && names[1] != NULL && names[2] == NULL, x != NULL ? x->val : -1.0,
          SLOT(StructMemberFn, 91)(result, "nope") == NULL && SLOT(StructMemberFn, 91)(result, "y") == NULL, SLOT(ArrayLengthFn, 98)(&number),
          SLOT(ArrayLengthFn, 98)(&empty), SLOT(ArrayLengthFn, 98)(&three));
  /* Only the local arrays are released; result belongs to the caller. */
  SLOT(MutexFn, 27)(&empty);
  SLOT(MutexFn, 27)(&three);
}

/* Slot 93 on its first argument: a number there is reported. */
void iface_want_struct(struct Value* result, void* self, void* other, int argc, struct Value* args)
    __asm__("_Z17iface_want_structR6RValueP9CInstanceS2_iPS_");
void iface_want_struct(struct Value* result, void* self, void* other, int argc, struct Value* args) {
  (void)self;
  (void)other;
  (void)argc;
  /* For a number the runner reports a type error and the test sees the process exit with code 1,
     so the lines below matter only when the call returns. */
  struct Value* s = SLOT(ArgStructFn, 93)(args, 0);
  result->val = s != NULL ? 1 : 0;
  result->flags = 0;
  result->kind = kNumber;
}

/* The frame lock: a worker thread writes a buffer through slot 52, which waits while the main
   thread runs a frame, while the main thread itself reads the buffer through slot 51 (the lock is
   re-entrant, so it goes straight through). */
static pthread_t worker;
/* Set with release order after workerEnd and read with acquire order, so whoever sees 1 also sees
   the worker's result. */
static volatile int workerDone;
static int32_t workerBuffer;
static int32_t workerEnd;
static void* Work(void* unused) {
  (void)unused;
  /* Blocks here for as long as another thread holds the frame lock. Six bytes at offset 0 give an
     end of 6. */
  workerEnd = SLOT(BufferSetFn, 52)(workerBuffer, 0, "worker", 6, true, false);
  __atomic_store_n(&workerDone, 1, __ATOMIC_RELEASE);
  return NULL;
}
/* Called inside a frame: 1 when the main thread's read went through and the worker, given 20 ms,
   is still waiting for the frame to end (11 would say it did not wait). */
double iface_thread_start(double buffer) {
  workerBuffer = (int32_t)buffer;
  /* Reset, like workerBuffer, before the thread exists, so the worker cannot have its own store
     overwritten. */
  workerDone = 0;
  if (pthread_create(&worker, NULL, Work, NULL) != 0) return -1;
  void* memory = NULL;
  int32_t size = -1;
  const bool read = SLOT(BufferGetFn, 51)(workerBuffer, &memory, &size);
  SLOT(FreeFn, 6)(memory);
  /* Slot 40 sleeps in microseconds: 20000 is the 20 ms. The lock stays held meanwhile, which gives
     the worker time to run into it. */
  SLOT(void (*)(int64_t, bool), 40)(20000, false);
  return (read ? 1 : 0) + (__atomic_load_n(&workerDone, __ATOMIC_ACQUIRE) ? 10 : 0);
}
/* Slot 51 alone: 1 when it read the buffer. */
double iface_read(double buffer) {
  void* memory = NULL;
  int32_t size = -1;
  const bool read = SLOT(BufferGetFn, 51)((int32_t)buffer, &memory, &size);
  SLOT(FreeFn, 6)(memory);
  return read ? 1 : 0;
}
/* 1 once the worker has finished (then joined), else 0. */
double iface_thread_done(void) {
  /* Polled once per step without blocking. After it has returned 1 it must not be called again for
     the same worker, because a thread can be joined only once. */
  if (!__atomic_load_n(&workerDone, __ATOMIC_ACQUIRE)) return 0;
  pthread_join(worker, NULL);
  void* memory = NULL;
  int32_t size = 0;
  SLOT(BufferGetFn, 51)(workerBuffer, &memory, &size);
  fprintf(stderr, "worker wrote %d: %.6s\n", workerEnd, memory != NULL ? (const char*)memory : "");
  SLOT(FreeFn, 6)(memory);
  return 1;
}

/* The pre-graphics initialisation named by "options.ini". */
void PreGraphicsInitialisation(const char* argument) { fprintf(stderr, "pregraphics \"%s\"\n", argument); }

/* Data structures, files, the sandbox lists, buffer records and the message box. The map is
   returned for the game to look into. */
typedef int32_t (*NewListFn)(void);
typedef void (*ListAddInt64Fn)(int32_t, int64_t);
typedef void (*MapAddListFn)(int32_t, const char*, int32_t);
typedef void (*ListAddMapFn)(int32_t, int32_t);
typedef bool (*MapAddInt64Fn)(int32_t, const char*, int64_t);
typedef void (*MapAddBoolFn)(int32_t, const char*, bool);
typedef void (*MapAddValueFn)(int32_t, const char*, const struct Value*);
typedef void (*HandleFn)(int32_t);
typedef bool (*ResolveFn)(char*, int32_t, const char*);
typedef void (*AddReadPathFn)(const char*, bool);
typedef void* (*BufferRecordFn)(int32_t);
typedef int32_t (*BufferPositionFn)(void*);
typedef void* (*BufferDataFn)(void*);
typedef const char* (*TextFn)(void);
/* Zero until iface_more has run. The script reads them through iface_handle with an index from 0
   to 2, which is not checked. */
static int32_t handles[3];
/* The handles iface_more destroyed or emptied: a map, a map and a list. */
double iface_handle(double i) { return handles[(int)i]; }

/* The map must end with 8 entries: a, b, list, big, on, four, real and s. The list ends with 2:
   the large number and the inner map. Calls with map 99999 or a null key must add nothing. */
double iface_more(const char* folder) {
  const int32_t list = SLOT(NewListFn, 56)();
  SLOT(ListAddInt64Fn, 66)(list, 1LL << 40);
  const int32_t map = SLOT(CreateMapFn, 47)(2, "a", 1.0, NULL, "b", 0.0, "text");
  const int32_t inner = SLOT(CreateMapFn, 47)(0);
  SLOT(ListAddMapFn, 58)(list, inner);
  SLOT(MapAddListFn, 57)(map, "list", list);
  const bool added = SLOT(MapAddInt64Fn, 50)(map, "big", 1LL << 40);
  const bool noMap = SLOT(MapAddInt64Fn, 50)(99999, "big", 1);
  SLOT(MapAddBoolFn, 72)(map, "on", true);
  SLOT(MapAddBoolFn, 72)(map, NULL, true);
  struct Value four;
  memset(&four, 0, sizeof four);
  four.val = 4;
  SLOT(MapAddValueFn, 73)(map, "four", &four);
  SLOT(MapAddValueFn, 73)(99999, "four", &four);
  SLOT(MapAddRealFn, 48)(map, "real", 0.5);
  ((bool (*)(int32_t, const char*, const char*))slots[49])(map, "s", "str");
  const int32_t gone = SLOT(CreateMapFn, 47)(1, "x", 1.0, NULL);
  const int32_t cleared = SLOT(CreateMapFn, 47)(1, "x", 1.0, NULL);
  /* Slot 74 destroys the map, so its handle stops existing; slot 59 below only empties one, which
     still answers with size 0. */
  SLOT(HandleFn, 74)(gone);
  SLOT(HandleFn, 59)(cleared);
  const int32_t clearedList = SLOT(NewListFn, 56)();
  SLOT(ListAddInt64Fn, 66)(clearedList, 3);
  SLOT(HandleFn, 60)(clearedList);
  handles[0] = gone;
  handles[1] = cleared;
  handles[2] = clearedList;
  fprintf(stderr, "maps %d %d\n", added, noMap);

  char path[2048];
  const bool bundle = SLOT(ResolveFn, 62)(path, sizeof path, "libiface.so");
  /* Only the file name is printed, since the folder differs between runs. */
  const char* slash = strrchr(path, '/');
  char save[2048];
  /* The file does not exist, yet a path for it is still resolved, inside the save folder. */
  const bool savePath = SLOT(ResolveFn, 64)(save, sizeof save, "notes.txt");
  const char* saveFolder = SLOT(TextFn, 88)();
  char inside[2048];
  snprintf(inside, sizeof inside, "%s/inner/file.txt", folder);
  SLOT(PathFn, 69)(folder);
  /* Allows this one file and not its folder: two.txt beside it is expected to be refused. */
  SLOT(PathFn, 70)("/nowhere/one.txt");
  SLOT(PathFn, 68)("/nowhere/read.txt");
  SLOT(AddReadPathFn, 83)("/nowhere/added", true);
  fprintf(stderr, "files %d %d %s %d %d %d %d write %d %d %d read %d %d dirs %d %d\n", SLOT(PathQueryFn, 61)("libiface.so"),
          bundle, slash != NULL ? slash + 1 : "", SLOT(PathQueryFn, 63)("notes.txt"), savePath,
          saveFolder != NULL && saveFolder[0] != 0 && saveFolder[strlen(saveFolder) - 1] == '/',
          savePath && strncmp(save, saveFolder, strlen(saveFolder)) == 0, SLOT(PathQueryFn, 82)(inside),
          SLOT(PathQueryFn, 82)("/nowhere/one.txt"), SLOT(PathQueryFn, 82)("/nowhere/two.txt"),
          SLOT(PathQueryFn, 81)("/nowhere/added/x"), SLOT(PathQueryFn, 81)("/nowhere/read.txt"),
          SLOT(PathQueryFn, 84)(folder), SLOT(PathQueryFn, 84)("/nowhere/at/all"));

  const int32_t buffer = SLOT(BufferCreateFn, 53)(8, 1, 1);
  void* record = SLOT(BufferRecordFn, 85)(buffer);
  fprintf(stderr, "buffer record %d position %d data %d none %d\n", record != NULL,
          SLOT(BufferPositionFn, 86)(record), SLOT(BufferDataFn, 87)(record) != NULL,
          SLOT(BufferRecordFn, 85)(9999) == NULL);
  SLOT(PathFn, 2)("a boxed message");
  return map;
}

/* A list handle that names nothing: the data-structure error. */
double iface_bad_list(void) {
  /* The runner ends the process with code 1 here, so the return is not reached in the test. */
  SLOT(ListAddInt64Fn, 66)(4242, 1);
  return 0;
}

/* A sprite download through the runner's own routines for it (slots 33 and 36 to 38), wrapped to
   see them run. */
typedef int32_t (*ProcessFn)(void* record, void* user, int32_t* map);
typedef void (*CleanupFn)(void* record);
typedef void* (*SpriteRequestFn)(int32_t*, int32_t, int32_t, int32_t, int32_t);
typedef int32_t (*HttpGetFn)(const char*, int32_t, ProcessFn, CleanupFn, void*);
/* -99 stands for "process routine not run yet"; cleaned is what iface_http_done waits for. */
static int processed, processEvent = -99, cleaned;
static int32_t ProcessSprite(void* record, void* user, int32_t* map) {
  processed = 1;
  /* The event number is passed on unchanged, as the runner acts on the value this returns. */
  processEvent = SLOT(ProcessFn, 36)(record, user, map);
  return processEvent;
}
static void CleanupSprite(void* record) {
  /* The runner's cleanup comes first, so that cleaned means it has finished. */
  SLOT(CleanupFn, 37)(record);
  cleaned = 1;
}
double iface_http_start(const char* url) {
  int32_t sprite = -1;
  /* Slot 38 fills in the sprite at once, before the download starts, so its id can be returned and
     used even if the download fails. */
  void* request = SLOT(SpriteRequestFn, 38)(&sprite, 1, 2, 1, 0);
  /* The request travels as the user pointer and is not freed here: the cleanup routine disposes of
     it when the download ends. */
  const int32_t id = SLOT(HttpGetFn, 33)(url, 0, ProcessSprite, CleanupSprite, request);
  fprintf(stderr, "http started %d sprite %d\n", id >= 0, sprite >= 0);
  return sprite;
}
/* Answers 0 until the cleanup has run, which is also the last step of a failed download, so the
   polling script always gets an end. */
double iface_http_done(void) {
  if (!cleaned) return 0;
  fprintf(stderr, "http processed %d event %d cleaned %d\n", processed, processEvent, cleaned);
  return 1;
}
