#pragma once

// Finding the widgets under test by the object names the windows give them.

#include <QObject>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

namespace quillmoor::testing {

/// The descendant of `parent` named `name`; a test failure when there is none.
template <class T = QWidget>
T* child(const QObject& parent, const char* name) {
    T* found = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

/// Every descendant of `parent` named `name`, in creation order. The kit's widgets carry no meta-object of
/// their own, so a search by type alone would return every widget.
template <class T>
std::vector<T*> children(const QObject& parent, const char* name) {
    std::vector<T*> found;
    for (QWidget* widget : parent.findChildren<QWidget*>(QString::fromLatin1(name)))
        if (auto* typed = dynamic_cast<T*>(widget)) found.push_back(typed);
    return found;
}

} // namespace quillmoor::testing
