// A sequence kept in a balanced tree (a treap) whose nodes count their
// subtree: inserting or erasing anywhere, reaching an element by its index
// and telling the index of an element held by its handle each take
// O(log n), so a list of many thousand items pays the same for a change at
// any place. A handle names its element until that element is erased,
// whatever is inserted or erased around it. An erased element is released
// at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace Veltra::Services::Messaging {

template <class T>
class RankedList {
    struct Node;

public:
    using Handle = Node*;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T*;
        using reference = const T&;

        explicit const_iterator(const Node* node = nullptr) : m_Node(node) {}
        const T& operator*() const { return m_Node->value; }
        const T* operator->() const { return &m_Node->value; }
        const_iterator& operator++() {
            m_Node = Next(m_Node);
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_Node == other.m_Node; }
        bool operator!=(const const_iterator& other) const { return m_Node != other.m_Node; }

    private:
        const Node* m_Node;
    };

    RankedList() = default;
    ~RankedList() { clear(); }
    RankedList(const RankedList&) = delete;
    RankedList& operator=(const RankedList&) = delete;

    size_t size() const { return Size(m_Root); }
    bool empty() const { return m_Root == nullptr; }
    T& operator[](size_t index) { return At(index)->value; }
    const T& operator[](size_t index) const { return At(index)->value; }
    const_iterator begin() const { return const_iterator(Leftmost(m_Root)); }
    const_iterator end() const { return const_iterator(); }
    // The element at `index` and those after it; end() past the last.
    const_iterator IteratorAt(size_t index) const {
        return index < size() ? const_iterator(At(index)) : end();
    }

    // The node at `index`, which is below size().
    Handle At(size_t index) const {
        Node* at = m_Root;
        for (;;) {
            const size_t left = Size(at->left);
            if (index == left) return at;
            if (index < left) {
                at = at->left;
            } else {
                index -= left + 1;
                at = at->right;
            }
        }
    }
    size_t Position(Handle node) const {
        size_t index = Size(node->left);
        for (const Node* at = node; at->parent; at = at->parent) {
            if (at->parent->right == at) index += Size(at->parent->left) + 1;
        }
        return index;
    }
    static T& Value(Handle node) { return node->value; }
    // The node after `node` in order, or null after the last.
    static Handle After(Handle node) { return const_cast<Handle>(Next(node)); }

    // Places the value before the element at `index` (at the end for size()).
    Handle insert(size_t index, T value) {
        Node* node = new Node(std::move(value), NextPriority());
        if (!m_Root) {
            m_Root = node;
            return node;
        }
        Node* at = m_Root;
        for (;;) {
            ++at->size;
            const size_t left = Size(at->left);
            Node*& child = index <= left ? at->left : at->right;
            if (index > left) index -= left + 1;
            if (!child) {
                child = node;
                break;
            }
            at = child;
        }
        node->parent = at;
        while (node->parent && node->parent->priority < node->priority) RotateUp(node);
        return node;
    }
    Handle push_back(T value) { return insert(size(), std::move(value)); }

    void erase(Handle node) {
        // Turned down to a leaf, it leaves the others' order and heap as
        // they were.
        while (node->left || node->right) {
            Node* child = !node->right                                   ? node->left
                          : !node->left                                  ? node->right
                          : node->left->priority > node->right->priority ? node->left
                                                                         : node->right;
            RotateUp(child);
        }
        Node* parent = node->parent;
        if (!parent)
            m_Root = nullptr;
        else
            (parent->left == node ? parent->left : parent->right) = nullptr;
        for (Node* at = parent; at; at = at->parent) --at->size;
        delete node;
    }
    void erase(size_t index) { erase(At(index)); }

    void clear() {
        // Children first, without recursion.
        Node* at = m_Root;
        while (at) {
            if (at->left) {
                at = at->left;
            } else if (at->right) {
                at = at->right;
            } else {
                Node* parent = at->parent;
                if (parent) (parent->left == at ? parent->left : parent->right) = nullptr;
                delete at;
                at = parent;
            }
        }
        m_Root = nullptr;
    }

    // The first index whose element `pred` is false for, the elements being
    // partitioned by it (true ones first), as std::partition_point finds it.
    template <class Pred>
    size_t PartitionPoint(Pred pred) const {
        size_t first = 0;
        for (const Node* at = m_Root; at;) {
            if (pred(at->value)) {
                first += Size(at->left) + 1;
                at = at->right;
            } else {
                at = at->left;
            }
        }
        return first;
    }

private:
    struct Node {
        Node(T v, uint32_t p) : value(std::move(v)), priority(p) {}
        T value;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
        size_t size = 1;
        uint32_t priority;
    };

    static size_t Size(const Node* node) { return node ? node->size : 0; }

    static const Node* Leftmost(const Node* node) {
        while (node && node->left) node = node->left;
        return node;
    }

    static const Node* Next(const Node* node) {
        if (node->right) return Leftmost(node->right);
        while (node->parent && node->parent->right == node) node = node->parent;
        return node->parent;
    }

    // Puts the node in its parent's place, the parent below it, in order.
    void RotateUp(Node* node) {
        Node* parent = node->parent;
        Node* grand = parent->parent;
        if (parent->left == node) {
            parent->left = node->right;
            if (node->right) node->right->parent = parent;
            node->right = parent;
        } else {
            parent->right = node->left;
            if (node->left) node->left->parent = parent;
            node->left = parent;
        }
        parent->parent = node;
        node->parent = grand;
        if (!grand)
            m_Root = node;
        else
            (grand->left == parent ? grand->left : grand->right) = node;
        parent->size = 1 + Size(parent->left) + Size(parent->right);
        node->size = 1 + Size(node->left) + Size(node->right);
    }

    // A fixed sequence: the shape varies with the priorities, never the
    // order, so any sequence that is spread well does.
    uint32_t NextPriority() {
        m_Seed ^= m_Seed << 13;
        m_Seed ^= m_Seed >> 17;
        m_Seed ^= m_Seed << 5;
        return m_Seed;
    }

    Node* m_Root = nullptr;
    uint32_t m_Seed = 2463534242u;
};

}  // namespace Veltra::Services::Messaging
