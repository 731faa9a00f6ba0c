#pragma once

#include <algorithm>

/// True when `list` holds `item`: the membership test of the context's lists, which keep the order of
/// addition and are short enough to search from the front.
template <class List, class Item>
bool Contains(const List& list, const Item& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}
