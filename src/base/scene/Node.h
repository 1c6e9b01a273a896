#pragma once

#include "base/core/Entity.h"
#include "base/util/Types.h"

#include <new>
#include <vector>

// A node of the scene tree. A node owns its children: deleting it deletes its subtree.
// Nodes of the live scene are used on the main thread only.
class Node : public Entity {
public:
    // Told when a node is being deleted, while it is still whole and linked (but out of the
    // registry); holders drop their pointer.
    class DeleteListener {
    public:
        virtual ~DeleteListener() = default;
        virtual void onNodeDeleted(Node* node) = 0;
    };

    static constexpr u32 NotFound = 0xFFFFFFFF;

    Node(const char* name, u32 scriptClassId);
    // Only what delete did not do before: a node that ends without delete (one of
    // automatic storage) is taken apart here, when its derived parts are gone already.
    ~Node() override;

    // delete on a node deletes its subtree. Each node of it leaves the registry, is told to
    // its delete listeners and leaves its parent while it is still whole: the node first,
    // then its children in order, each depth-first. Each one is destroyed once its own
    // children are gone. Iterative, so that a subtree of any depth can be deleted. A listener
    // may delete any node: one already being deleted is left to the delete under way.
    static void operator delete(Node* node, std::destroying_delete_t);

    // Unlinks child number index, keeping the order of the others. An index out of range
    // is logged and ignored.
    virtual void removeChildAt(u32 index, bool noUpdate);
    // Takes child from its old parent and inserts it before position index (appends when
    // index is past the end). Returns the child's new index, or NotFound when the link is
    // refused (a null child, or one that would make the tree a cycle).
    virtual u32 addChild(Node* child, u32 index);

    Node* getParent() const { return parent; }
    u32 getNumChildren() const { return static_cast<u32>(children.size()) - firstChild; }
    // Null when index is out of range.
    Node* getChildAt(u32 index) const {
        return index < getNumChildren() ? children[firstChild + index] : nullptr;
    }
    // Position of child in this node's list, or NotFound.
    u32 findChild(const Node* child) const;
    // Unlinks this node from its parent (if any) by the parent's own removeChildAt.
    void unlink();

    void addDeleteListener(DeleteListener* listener);
    void removeDeleteListener(DeleteListener* listener);
    // Tells every listener once, last-registered first; a listener may add or remove
    // others during its call.
    void notifyDeleteListeners();

    bool hasClassBits(u32 bits) const { return (getClassBits() & bits) == bits; }

protected:
    // True when index names a child; otherwise logs an error for operation.
    bool checkChildIndex(u32 index, const char* operation) const;

private:
    // Marks the node as being deleted, leaves the registry, tells the listeners and leaves
    // the parent unmarked.
    void prepareForDeletion();
    // The first child not being deleted already, or null; children being deleted (by a
    // delete that reached one of them first) are dropped from the list on the way.
    Node* firstChildToDelete();
    bool isAncestorOrSelf(const Node* node) const;

    Node* parent = nullptr;
    // The children are children[firstChild] onwards: one leaving from the front only moves
    // firstChild (a dying node's children leave that way, one by one). The gap is dropped once
    // it is as long as the list, which keeps memory bounded and each removal amortised O(1).
    std::vector<Node*> children;
    u32 firstChild = 0;
    std::vector<DeleteListener*> deleteListeners;
    // Set once its deletion has begun: a listener's nested delete of the node or of an
    // ancestor leaves it to the delete that began it, so it is destroyed once.
    bool beingDeleted = false;
};
