#pragma once

#include "base/core/Entity.h"
#include "base/util/Types.h"

#include <vector>

// A node of the scene tree. A node owns its children: deleting it deletes its subtree.
// Nodes of the live scene are used on the main thread only.
class Node : public Entity {
public:
    // Told when a node is deleted; the node is then no longer linked or usable beyond its
    // address, so holders drop their pointer.
    class DeleteListener {
    public:
        virtual ~DeleteListener() = default;
        virtual void onNodeDeleted(Node* node) = 0;
    };

    static constexpr u32 NotFound = 0xFFFFFFFF;

    Node(const char* name, u32 scriptClassId);
    // Tells the delete listeners, leaves the parent and deletes the children.
    ~Node() override;

    // Unlinks child number index, keeping the order of the others. An index out of range
    // is logged and ignored.
    virtual void removeChildAt(u32 index, bool noUpdate);
    // Takes child from its old parent and inserts it before position index (appends when
    // index is past the end). Returns the child's new index, or NotFound when the link is
    // refused (a null child, or one that would make the tree a cycle).
    virtual u32 addChild(Node* child, u32 index);

    Node* getParent() const { return parent; }
    u32 getNumChildren() const { return static_cast<u32>(children.size()); }
    // Null when index is out of range.
    Node* getChildAt(u32 index) const {
        return index < children.size() ? children[index] : nullptr;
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
    bool isAncestorOrSelf(const Node* node) const;

    Node* parent = nullptr;
    std::vector<Node*> children;
    std::vector<DeleteListener*> deleteListeners;
};
