#include "firestore/authentication_view.h"

namespace vantrel {

AuthenticationView::AuthenticationView(Auth auth, QWidget* parent)
    : QWidget(parent)
    , auth_(std::move(auth))
{
    setObjectName(QStringLiteral("authenticationView"));
}

AuthenticationView::~AuthenticationView() = default;

} // namespace vantrel
