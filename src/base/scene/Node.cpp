#include "base/scene/Node.h"

#include "base/core/Log.h"
#include "base/scene/SceneTypes.h"

#include <algorithm>

Node::Node(const char* name, u32 scriptClassId) : Entity(name, true, scriptClassId) {
    addClassBits(EntityClassNode);
}

Node::~Node() {
    prepareForDeletion();
    while (Node* const child = firstChildToDelete())
        delete child;
}

void Node::operator delete(Node* node, std::destroying_delete_t) {
    if (node == nullptr) return; // whether delete of null comes here is up to the compiler
    // A node already being deleted (a listener deleting its own node, or that node's
    // ancestor) is finished by the delete that began it.
    if (node->beingDeleted) return;
    // The nodes between node and the one being worked on, each already out of its parent's
    // list: deleted ones never stay in a list that later code walks.
    std::vector<Node*> path{node};
    node->prepareForDeletion();
    while (!path.empty()) {
        Node* const current = path.back();
        // Read anew each time: a listener may have linked or deleted children.
        if (Node* const child = current->firstChildToDelete()) {
            child->prepareForDeletion();
            path.push_back(child);
            continue;
        }
        path.pop_back();
        void* const memory = dynamic_cast<void*>(current);
        current->~Node();
        ::operator delete(memory);
    }
}

void Node::prepareForDeletion() {
    beingDeleted = true;
    // Out of the registry first: a script told of the deletion cannot reach the node.
    if (isRegistered()) unregister();
    notifyDeleteListeners();
    // The dying node leaves quietly: nothing needs to learn that it moved.
    if (parent != nullptr) {
        const u32 position = parent->findChild(this);
        if (position != NotFound) parent->removeChildAt(position, true);
    }
}

Node* Node::firstChildToDelete() {
    while (getNumChildren() != 0) {
        Node* const child = getChildAt(0);
        if (!child->beingDeleted) return child;
        // Its listeners are deleting this node, an ancestor of theirs: the child only leaves,
        // and the delete already under way destroys it.
        removeChildAt(0, true);
    }
    return nullptr;
}

void Node::removeChildAt(u32 index, bool /*noUpdate*/) {
    if (!checkChildIndex(index, "removeChildAt")) return;
    const auto position = children.begin() + firstChild + index;
    (*position)->parent = nullptr;
    if (index == 0)
        ++firstChild;
    else
        children.erase(position);
    if (firstChild * 2 >= children.size()) {
        children.erase(children.begin(), children.begin() + firstChild);
        firstChild = 0;
    }
}

u32 Node::addChild(Node* child, u32 index) {
    if (child == nullptr || child->isAncestorOrSelf(this)) {
        Log::getInstance()
            .writeText("Error: Can't link node '")
            .writeText(child != nullptr ? child->getName() : "")
            .writeText("' below '")
            .writeText(getName())
            .writeText("': it would become its own ancestor\n");
        return NotFound;
    }
    if (child->parent != nullptr) {
        const u32 position = child->parent->findChild(child);
        if (position != NotFound) child->parent->removeChildAt(position, false);
    }
    child->parent = this;
    if (index >= getNumChildren()) {
        children.push_back(child);
        return getNumChildren() - 1;
    }
    children.insert(children.begin() + firstChild + index, child);
    return index;
}

u32 Node::findChild(const Node* child) const {
    const auto first = children.begin() + firstChild;
    const auto it = std::find(first, children.end(), child);
    return it != children.end() ? static_cast<u32>(it - first) : NotFound;
}

void Node::unlink() {
    if (parent == nullptr) return;
    const u32 position = parent->findChild(this);
    if (position != NotFound) parent->removeChildAt(position, false);
}

void Node::addDeleteListener(DeleteListener* listener) {
    deleteListeners.push_back(listener);
}

void Node::removeDeleteListener(DeleteListener* listener) {
    const auto it = std::find(deleteListeners.begin(), deleteListeners.end(), listener);
    if (it != deleteListeners.end()) deleteListeners.erase(it);
}

void Node::notifyDeleteListeners() {
    while (!deleteListeners.empty()) {
        DeleteListener* const listener = deleteListeners.back();
        deleteListeners.pop_back();
        listener->onNodeDeleted(this);
    }
}

bool Node::checkChildIndex(u32 index, const char* operation) const {
    if (index < getNumChildren()) return true;
    Log::getInstance()
        .writeText("Error: ")
        .writeText(operation)
        .writeText(": child index ")
        .writeUInt(index)
        .writeText(" out of range for node '")
        .writeText(getName())
        .writeText("' with ")
        .writeUInt(getNumChildren())
        .writeText(" children\n");
    return false;
}

bool Node::isAncestorOrSelf(const Node* node) const {
    // A leaf is nobody's ancestor: linking one costs nothing however deep the tree.
    if (getNumChildren() == 0) return node == this;
    for (; node != nullptr; node = node->parent)
        if (node == this) return true;
    return false;
}
