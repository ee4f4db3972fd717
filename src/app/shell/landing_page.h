#pragma once
#include <QWidget>

namespace vantrel {

class HomePage;
class SignInPage;

// The home of the app root: the sign-in page when nobody is signed in, the
// workspace otherwise (a guest counts as signed in). Decided when built.
class LandingPage : public QWidget {
    Q_OBJECT
public:
    explicit LandingPage(QWidget* parent = nullptr);
    HomePage* homePage() const { return home_; }
    SignInPage* signInPage() const { return signIn_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HomePage* home_ = nullptr;
    SignInPage* signIn_ = nullptr;
};

} // namespace vantrel
