#pragma once
// A fresh embedded backend in a temporary folder and the app root on it, as
// the window would show it.
#include <QApplication>
#include <QMainWindow>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "backend/firebase_helper.h"
#include "backend/local_backend.h"
#include "shell/home_page.h"
#include "shell/landing_page.h"
#include "shell/my_app.h"
#include "shell/sign_in_page.h"
#include "support/test_support.h"
#include "ui/theme.h"

namespace vantrel::test {

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dataDir.isValid());
        theme::applyTheme(*qApp);
        auto local = std::make_unique<LocalBackend>(dataDir.path());
        vantrel::test::await(local->open());
        FirebaseHelper::setBackend(std::move(local));
        window.resize(1300, 800);
    }

    void TearDown() override
    {
        window.setCentralWidget(nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FirebaseHelper::setBackend(nullptr);
    }

    // Builds the app root the way start-up does.
    MyApp* start()
    {
        app = new MyApp;
        window.setCentralWidget(app);
        window.show();
        return app;
    }

    HomePage* home() const { return app->landingPage() ? app->landingPage()->homePage() : nullptr; }
    SignInPage* signIn() const { return app->landingPage() ? app->landingPage()->signInPage() : nullptr; }

    Backend* backend() const { return FirebaseHelper::backend(); }

    void signUpDirectly(const QString& email, const QString& password)
    {
        vantrel::test::await(backend()->createUserWithEmailAndPassword(email, password));
    }

    QString bannerText() const
    {
        if (!app->banner()->isVisible()) return {};
        return app->banner()->findChild<QLabel*>(QStringLiteral("errorBannerText"))->text();
    }

    QTemporaryDir dataDir;
    QMainWindow window;
    MyApp* app = nullptr;
};

} // namespace vantrel::test
