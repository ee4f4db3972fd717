#include "projects/keyring_choice.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "backend/firebase_helper.h"
#include "backend/keyring.h"
#include "backend/local_backend.h"
#include "ui/notices.h"
#include "ui/question_dialog.h"

namespace vantrel {

ScreenTaskOptions withKeyringChoice(QWidget* screen, std::function<void()> retry, ScreenTaskOptions options)
{
    ScreenTaskOptions wrapped = options;
    // The runner reports a failure only while its screen lives.
    wrapped.onError = [screen, retry = std::move(retry), onError = options.onError](const Failure& failure) {
        if (failure.code == QLatin1String(KeyringNotSetUp::kCode)) {
            offerKeyringChoice(screen, failure.message, retry);
        } else if (onError) {
            onError(failure);
        } else {
            showError(screen, failure.message);
        }
    };
    return wrapped;
}

void offerKeyringChoice(QWidget* screen, const QString& message, std::function<void()> retry)
{
    const QuestionDialog question = questionDialog({QStringLiteral("keyringChoiceDialog"),
                                                       QStringLiteral("keyringChoiceRetry"),
                                                       QStringLiteral("keyringChoiceUseFile")},
        QObject::tr("No keyring is set up"), QObject::tr("Try again"),
        QObject::tr("Keep secrets in the owner-only file"));
    QWidget* dialog = question.dialog;
    auto* text = new QLabel(message + QStringLiteral("\n\n")
            + QObject::tr("Vantrel can keep the key files and passwords of this data folder's saved projects in "
                          "its owner-only data file instead, as on a computer without a keyring, and remember "
                          "that. Or set up a keyring (for example with your desktop's passwords and keys "
                          "application) and try again."),
        dialog);
    text->setObjectName(QStringLiteral("keyringChoiceText"));
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    question.body->addWidget(text);
    // The question is the screen's: it goes with the screen, and its answers
    // reach the screen only while it lives.
    QObject::connect(screen, &QObject::destroyed, dialog, [dialog] { closeDialog(dialog); });
    // "Try again" closes the dialog (the question's first button) and saves again.
    QObject::connect(question.cancel, &QPushButton::clicked, screen, [retry] {
        if (retry) retry();
    });
    QObject::connect(question.confirm, &QPushButton::clicked, screen, [screen, dialog, retry] {
        auto* local = dynamic_cast<LocalBackend*>(FirebaseHelper::backend());
        if (!local) {
            closeDialog(dialog);
            if (retry) retry();
            return;
        }
        dialog->setEnabled(false);
        // Saved again once the question has gone, and only while the screen lives.
        auto kept = std::make_shared<bool>(false);
        QObject::connect(dialog, &QObject::destroyed, screen, [kept, retry] {
            if (*kept && retry) retry();
        }, Qt::QueuedConnection);
        runScreenTask(dialog, local->keepSecretsInFile(), [dialog, kept] {
            *kept = true;
            closeDialog(dialog);
        });
    });
    showCenteredDialog(screen, dialog);
}

} // namespace vantrel
