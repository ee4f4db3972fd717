#include "shell/landing_page.h"

#include <QVBoxLayout>

#include "backend/firebase_helper.h"
#include "shell/home_page.h"
#include "shell/sign_in_page.h"
#include "shell/startup_probe.h"

namespace vantrel {

LandingPage::LandingPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("landingPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (FirebaseHelper::currentUser()) {
        home_ = new HomePage(this);
        layout->addWidget(home_);
    } else {
        signIn_ = new SignInPage(this);
        layout->addWidget(signIn_);
    }
}

void LandingPage::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    StartupProbe::firstFramePainted();
}

} // namespace vantrel
