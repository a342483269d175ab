// Array lists: one NSPR block holding a table of operations followed by the
// implementation's data, so callers use every kind through the same calls.
#define KIV_SOURCE "kivlist"

#include "kivlist.h"

#include <cstring>

#include <prmem.h>

#include "kivlog.h"

// Keeps elements of a fixed size in one growing buffer, reached through the function table that
// newList copies to the head of each list. The public functions call only that table, and the
// insert and remove code calls back into it for what happens to a slot's content. Plain lists copy
// the element's bytes; string lists store a pointer to their own copy and free it on removal. The
// ArrayListData found here sits directly behind the table, so the pointer is valid only for lists
// created with that data.
ArrayListData* kiv_arrayListData(List* list) {
  return reinterpret_cast<ArrayListData*>(list + 1);
}

static int arrayListInit(List* list) {
  ArrayListData* d = kiv_arrayListData(list);
  if (d->capacity <= 0) {
    KIV_LOG(KIV_ERROR, "invalid array list capacity (%d)", d->capacity);
    return -1;
  }
  // Growth multiplies the capacity, so a factor of 1 would never make room.
  if (d->growFactor <= 1) {
    KIV_LOG(KIV_ERROR, "invalid array list grow factor (%d)", d->growFactor);
    return -1;
  }
  d->count = 0;
  // Allocated last, so a failed init leaves nothing for newList to free but the list block.
  d->elements = static_cast<uint8_t*>(PR_Calloc(d->capacity, d->elementSize));
  if (!d->elements) {
    KIV_LOG(KIV_ERROR, "cannot allocate array list");
    return -1;
  }
  return 0;
}

static void arrayListDestroy(List* list) {
  ArrayListData* d = kiv_arrayListData(list);
  if (d->elements) {
    PR_Free(d->elements);
    d->elements = nullptr;
  }
}

static void* arrayListSlotAt(List* list, int32_t index) {
  ArrayListData* d = kiv_arrayListData(list);
  return d->elements + static_cast<size_t>(index) * d->elementSize;
}

static int arrayListInsert(List* list, const void* element, int32_t index) {
  ArrayListData* d = kiv_arrayListData(list);
  size_t size = d->elementSize;
  // The element may be one of this list's own slots (listAddAll of a list to
  // itself, or a listGet result): follow it through growth and shifting.
  uintptr_t start = reinterpret_cast<uintptr_t>(d->elements);
  uintptr_t at = reinterpret_cast<uintptr_t>(element);
  // Only addresses within the used slots count. The offset is taken before growth frees the old
  // buffer, as the address alone would be useless afterwards.
  bool inside = at >= start && at < start + d->count * size;
  size_t fromOffset = inside ? at - start : 0;

  if (d->count >= d->capacity) {
    // Computed in 64 bits so that a capacity beyond int32_t is seen and refused. A failed growth
    // leaves the list unchanged.
    int64_t wanted = static_cast<int64_t>(d->capacity) * d->growFactor;
    uint8_t* grown =
        wanted > INT32_MAX ? nullptr : static_cast<uint8_t*>(PR_Calloc(static_cast<PRUint32>(wanted), size));
    if (!grown) {
      KIV_LOG(KIV_ERROR, "cannot reallocate array list");
      return -1;
    }
    memcpy(grown, d->elements, d->count * size);
    PR_Free(d->elements);
    d->elements = grown;
    d->capacity = static_cast<int32_t>(wanted);
  }

  // An index outside the current elements means append.
  if (index < 0 || index >= d->count) {
    index = d->count;
  } else {
    uint8_t* slot = d->elements + index * size;
    memmove(slot + size, slot, (d->count - index) * size);
    // Example with 4-byte elements: inserting the list's own slot 2 (offset 8) at index 1 shifts
    // it to offset 12, while slot 0 stays at 0.
    if (inside && fromOffset >= index * size) fromOffset += size;
  }
  if (inside) element = d->elements + fromOffset;

  list->ops.onAdd(list, list->ops.slotAt(list, index), element);
  d->count++;
  return 0;
}

static int32_t arrayListSize(List* list) {
  return kiv_arrayListData(list)->count;
}

// The index must lie between 0 and count - 1; it is not checked. The buffer keeps its capacity.
static void arrayListRemove(List* list, int32_t index) {
  ArrayListData* d = kiv_arrayListData(list);
  size_t size = d->elementSize;
  // Has to run before the shift, which overwrites the slot and with it a string list's only
  // pointer to its copy.
  list->ops.onRemove(list, list->ops.slotAt(list, index));
  if (index < d->count - 1) {
    uint8_t* at = d->elements + index * size;
    memmove(at, at + size, (d->count - 1 - index) * size);
  }
  d->count--;
}

static void* arrayListArray(List* list) {
  return kiv_arrayListData(list)->elements;
}

static void* valueIsSlot(List* list, void* slot) {
  return slot;
}

static void copyOnAdd(List* list, void* slot, const void* element) {
  memcpy(slot, element, kiv_arrayListData(list)->elementSize);
}

static void keepOnRemove(List* list, void* slot) {}

// The slot holds a char*, so the value is that pointer and not the slot's address.
static void* valueInSlot(List* list, void* slot) {
  return *static_cast<char**>(slot);
}

static void strcpyOnAdd(List* list, void* slot, const void* element) {
  const char* string = static_cast<const char*>(element);
  KIV_LOG(KIV_TRACE, "strcpyOnAdd(\"%s\")", string);
  size_t n = strlen(string) + 1;
  char* copy = static_cast<char*>(PR_Malloc(n));
  if (copy) memcpy(copy, string, n);
  *static_cast<char**>(slot) = copy;
}

// Null stands for a copy that strcpyOnAdd could not allocate.
static void freeOnRemove(List* list, void* slot) {
  char* stored = *static_cast<char**>(slot);
  KIV_LOG(KIV_TRACE, "freeOnRemove(\"%s\")", stored ? stored : "");
  if (stored) PR_Free(stored);
}

const ListOperations arrayListOperations = {
    arrayListInit,   arrayListDestroy, arrayListInsert, arrayListSlotAt, arrayListSize,
    arrayListRemove, arrayListArray,   valueIsSlot,     copyOnAdd,       keepOnRemove,
};

// Shares all storage functions with the plain list; only the last three, which deal with a slot's
// content, differ.
const ListOperations stringArrayListOperations = {
    arrayListInit,   arrayListDestroy, arrayListInsert, arrayListSlotAt, arrayListSize,
    arrayListRemove, arrayListArray,   valueInSlot,     strcpyOnAdd,     freeOnRemove,
};

// The data is copied in before init runs, because init reads its settings from there.
List* newList(const ListOperations* operations, int32_t dataSize, const void* data) {
  List* list = dataSize < 0 ? nullptr : static_cast<List*>(PR_Calloc(1, sizeof(List) + dataSize));
  if (!list) {
    KIV_LOG(KIV_ERROR, "cannot allocate list");
    return nullptr;
  }
  list->ops = *operations;
  if (data) memcpy(list + 1, data, dataSize);
  if (list->ops.init(list) != 0) {
    PR_Free(list);
    return nullptr;
  }
  return list;
}

List* newArrayList(int32_t elementSize, int32_t capacity, int32_t growFactor) {
  ArrayListData data = {elementSize, 0, capacity, growFactor, nullptr};
  return newList(&arrayListOperations, sizeof data, &data);
}

List* newStringArrayList(int32_t capacity, int32_t growFactor) {
  ArrayListData data = {static_cast<int32_t>(sizeof(char*)), 0, capacity, growFactor, nullptr};
  return newList(&stringArrayListOperations, sizeof data, &data);
}

void freeList(List* list) {
  if (!list) return;
  // Must come before destroy, since onRemove needs the slots to free what they own.
  listClear(list);
  list->ops.destroy(list);
  PR_Free(list);
}

int listInsert(List* list, const void* element, int32_t index) {
  return list->ops.insert(list, element, index);
}

int listAdd(List* list, const void* element) {
  return list->ops.insert(list, element, list->ops.size(list));
}

int listAddAll(List* target, List* source) {
  // The size is read once, so adding a list to itself ends: three elements become six. Slots are
  // looked up anew on each pass because an insert may move the buffer. After a failure the
  // elements already added stay.
  int32_t n = listSize(source);
  for (int32_t i = 0; i < n; i++) {
    void* value = source->ops.valueOf(source, source->ops.slotAt(source, i));
    if (listInsert(target, value, listSize(target)) != 0) return -1;
  }
  return 0;
}

// For a plain list this points into the buffer, so growth or a shift makes it stale; for a string
// list it is the list's own copy, valid until that element is removed.
void* listGet(List* list, int32_t index) {
  return list->ops.valueOf(list, list->ops.slotAt(list, index));
}

int32_t listSize(List* list) {
  return list->ops.size(list);
}

void listRemove(List* list, int32_t index) {
  list->ops.remove(list, index);
}

void listClear(List* list) {
  // Going from the last element down means no remove has to shift anything.
  for (int32_t index = list->ops.size(list) - 1; index >= 0; index--) list->ops.remove(list, index);
}

void* listArray(List* list) {
  return list->ops.array ? list->ops.array(list) : nullptr;
}
