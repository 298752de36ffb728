/*
 * CPtrVector: the owning pointer vector of the object dictionary.
 *
 * The dictionary document keeps its objects, and every object its entries, in
 * creation order in such a vector.  It owns what is stored in it: an element
 * is destroyed when it is replaced, when the vector shrinks past it, and with
 * the vector.  Positions are int and 0-based; an access outside the vector
 * gives a null pointer instead of undefined behaviour.  Not copyable.
 */
#ifndef TESSARO_DIC_PTRVECTOR_H
#define TESSARO_DIC_PTRVECTOR_H

#include <cstddef>
#include <vector>

/* Version-control identification of this module (see PtrVector.cpp). */
const char* ptrvector_version();

template <class T>
class CPtrVector
{
public:
    CPtrVector() = default;
    ~CPtrVector() { clear(); }

    CPtrVector(const CPtrVector&) = delete;
    CPtrVector& operator=(const CPtrVector&) = delete;

    /* Number of positions (the loader fills every position it creates). */
    int count() const { return static_cast<int>(m_items.size()); }
    int size() const { return count(); }
    bool isEmpty() const { return m_items.empty(); }

    /* Element at a position, or null outside 0 .. count() - 1. */
    T* operator[](int position) const { return at(position); }
    T* at(int position) const
    {
        if (position < 0 || static_cast<std::size_t>(position) >= m_items.size())
            return nullptr;
        return m_items[static_cast<std::size_t>(position)];
    }

    /* Changes the number of positions; new positions are empty (null),
     * elements at dropped positions are destroyed. */
    bool resize(unsigned int newSize)
    {
        for (std::size_t i = newSize; i < m_items.size(); ++i)
            delete m_items[i];
        m_items.resize(newSize, nullptr);  // grows geometrically: appends stay cheap
        return true;
    }

    /* Stores an element at an existing position and takes ownership of it;
     * an element already there is destroyed.  A position outside the vector
     * is refused with false and the element stays with the caller. */
    bool insert(unsigned int position, const T* element)
    {
        if (position >= m_items.size())
            return false;
        T* item = const_cast<T*>(element);
        if (m_items[position] != item)
            delete m_items[position];
        m_items[position] = item;
        return true;
    }

    /* Appends an element at a new last position, taking ownership. */
    void append(const T* element) { m_items.push_back(const_cast<T*>(element)); }

    static const char* version() { return ptrvector_version(); }

    /* Destroys every element and empties the vector. */
    void clear()
    {
        for (T* item : m_items)
            delete item;
        m_items.clear();
    }

private:
    std::vector<T*> m_items;
};

#endif
