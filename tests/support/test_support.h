#pragma once
// Helpers shared by the tests.
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <functional>
#include <gtest/gtest.h>

#include "support/await.h" // waitFor and await, used by most tests beside these

namespace vantrel::test {

// Saves what `widget` shows as <VANTREL_SCREENSHOT_DIR>/<name>.png, for
// people to review (tests never compare pixels). Gives the file's path, or an
// empty text when no screenshot folder is set.
QString saveScreenshot(QWidget* widget, const QString& name);

// True when scripts/test.sh started `server` ("mariadb", "keyring") for this
// run: it names them in VANTREL_TEST_SERVERS.
bool serverStarted(const char* server);

// Finds a visible child widget of type T whose text (button, label) equals `text`.
QWidget* findByText(QWidget* root, const QString& text);

} // namespace vantrel::test

// Ends a test that cannot run without `server`: skipped where nobody started
// one, failed where scripts/test.sh did, so that a broken server or a lost
// setting never passes for a test that had nothing to run against.
#define VANTREL_NEEDS_SERVER(server, why)                                                                              \
    if (::vantrel::test::serverStarted(server))                                                                        \
        GTEST_FAIL() << "scripts/test.sh started the " << (server) << " server, yet: " << (why);                       \
    else                                                                                                               \
        GTEST_SKIP() << (why)
