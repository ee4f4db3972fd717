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
    HomePage* homePage() const { return m_home; }
    SignInPage* signInPage() const { return m_signIn; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HomePage* m_home = nullptr;
    SignInPage* m_signIn = nullptr;
};

} // namespace vantrel
