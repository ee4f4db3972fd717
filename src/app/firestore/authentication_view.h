#pragma once
// The Firebase Authentication users of the open project in a read-only grid,
// 100 rows a page, loaded from the server 200 at a time as the user pages on.
#include <QWidget>

#include "admin/auth/auth.h"

namespace vantrel {

class AuthenticationView : public QWidget {
    Q_OBJECT
public:
    explicit AuthenticationView(Auth auth, QWidget* parent = nullptr);
    ~AuthenticationView() override;

private:
    Auth auth_;
};

} // namespace vantrel
