#pragma once

#include <cstddef>

// Intrusive doubly linked list with a sentinel node: records carry their link as their first
// member, so commands and peers move between lists without being copied or reallocated.
struct ENetListNode {
    ENetListNode* next;
    ENetListNode* previous;
};

struct ENetList {
    ENetListNode sentinel;
};

inline void enet_list_clear(ENetList* list) {
    list->sentinel.next = &list->sentinel;
    list->sentinel.previous = &list->sentinel;
}

inline ENetListNode* enet_list_begin(ENetList* list) {
    return list->sentinel.next;
}
inline ENetListNode* enet_list_end(ENetList* list) {
    return &list->sentinel;
}
inline ENetListNode* enet_list_back(ENetList* list) {
    return list->sentinel.previous;
}
inline bool enet_list_empty(ENetList* list) {
    return list->sentinel.next == &list->sentinel;
}
inline ENetListNode* enet_list_next(ENetListNode* node) {
    return node->next;
}
inline ENetListNode* enet_list_previous(ENetListNode* node) {
    return node->previous;
}

// Links node in front of position.
inline ENetListNode* enet_list_insert(ENetListNode* position, ENetListNode* node) {
    node->previous = position->previous;
    node->next = position;
    position->previous->next = node;
    position->previous = node;
    return node;
}

inline ENetListNode* enet_list_remove(ENetListNode* node) {
    node->previous->next = node->next;
    node->next->previous = node->previous;
    return node;
}

// Moves the run first..last (inclusive) in front of position.
inline void enet_list_move(ENetListNode* position, ENetListNode* first, ENetListNode* last) {
    first->previous->next = last->next;
    last->next->previous = first->previous;
    first->previous = position->previous;
    last->next = position;
    first->previous->next = first;
    position->previous = last;
}

inline std::size_t enet_list_size(ENetList* list) {
    std::size_t size = 0;
    for (ENetListNode* node = enet_list_begin(list); node != enet_list_end(list); node = node->next)
        ++size;
    return size;
}
