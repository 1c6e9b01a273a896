#pragma once

#include "base/util/Types.h"

#include <unordered_map>
#include <utility>
#include <vector>

class BkShape;
class Node;
class TransformGroup;

// Deep copies of transform-group subtrees, kind by kind, with the references between
// nodes carried over to the copies: skinned shapes are bound to the copies of their
// bones and character sets to the copies of their nodes. One object per copy: it keeps
// every source node with its copy, in copy order, for the duration of the call.
class NodeCloner {
public:
    // The new, unlinked root, or null when node is not a transform group (or an onCreate
    // callback deleted the copy). With addToPhysics the copy is handed to the physics
    // context, which creates its bodies at its next apply step.
    static TransformGroup* cloneNode(Node* node, bool callOnCreate, bool addToPhysics);
    // The copy of root's subtree with its skins and character sets re-bound; then the
    // copies' "onCreate" callbacks run when asked.
    static TransformGroup* cloneNodeTree(TransformGroup* root, bool callOnCreate);

private:
    // Copies node and its transform-group descendants (depth first, in child order) and
    // returns the copy of node; null for a node copied already or of no copyable kind,
    // whose subtree is skipped.
    TransformGroup* cloneNodeByKind(Node* node);
    static TransformGroup* copyOfKind(Node* node);
    // The copies of the source's bones that exist, in bone order.
    std::vector<TransformGroup*> copiedBones(const BkShape& source);
    void rebindSkin(BkShape& source, BkShape& copy);
    void copyCharacterSet(Node* source);
    // The copy of source, or null; the first lookup indexes the copies made so far.
    TransformGroup* findCopy(Node* source);
    void indexCopies();
    // The copies that carry an "onCreate" script callback.
    std::vector<u32> onCreateNodeIds() const;

    // Every copied node with its copy, and the shapes among them, in copy order.
    std::vector<std::pair<Node*, TransformGroup*>> copies;
    std::vector<std::pair<BkShape*, BkShape*>> shapes;
    // The copies by source node, once a lookup asks for it.
    std::unordered_map<Node*, TransformGroup*> index;
    bool indexed = false;
};
