// Array lists behind a table of operations at the head of one allocation.
#pragma once

#include <cstdint>

struct List;

struct ListOperations {
  int (*init)(List* list);
  void (*destroy)(List* list);
  int (*insert)(List* list, const void* element, int32_t index);
  void* (*slotAt)(List* list, int32_t index);
  int32_t (*size)(List* list);
  void (*remove)(List* list, int32_t index);
  void* (*array)(List* list);
  void* (*valueOf)(List* list, void* slot);
  void (*onAdd)(List* list, void* slot, const void* element);
  void (*onRemove)(List* list, void* slot);
};

struct ArrayListData {
  int32_t elementSize;
  int32_t count;
  int32_t capacity;
  int32_t growFactor;
  uint8_t* elements;
};

// A list block: the operation table, then the implementation's data.
struct List {
  ListOperations ops;
};

extern const ListOperations arrayListOperations;
extern const ListOperations stringArrayListOperations;

List* newList(const ListOperations* operations, int32_t dataSize, const void* data);
List* newArrayList(int32_t elementSize, int32_t capacity, int32_t growFactor);
List* newStringArrayList(int32_t capacity, int32_t growFactor);
void freeList(List* list);
int listInsert(List* list, const void* element, int32_t index);
int listAdd(List* list, const void* element);
int listAddAll(List* target, List* source);
void* listGet(List* list, int32_t index);
int32_t listSize(List* list);
void listRemove(List* list, int32_t index);
void listClear(List* list);
void* listArray(List* list);

// The array-list data behind a list's operation table.
ArrayListData* kiv_arrayListData(List* list);
