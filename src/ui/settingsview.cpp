/*
 * Shows the connection and report settings as a form and runs two operations on it. test() logs in
 * with the typed values and reports what the server holds, without storing them. save() stores the
 * form, empties the cache if the server changed, goes to the start route and starts a
 * synchronisation when the connection settings differ. updateButtons() derives the buttons from
 * the fields and two running flags, and setResult() shows the outcome of either operation. Both
 * are coroutines the view may not survive, so they take what they need from the context first and
 * check a guarded pointer before using the view again.
 */
#include "ui/settingsview.h"

#include "ca/client.h"
#include "cache/cache.h"
#include "platform/errors.h"
#include "platform/task.h"
#include "settings/settings.h"
#include "form/schema.h"
#include "cache/listoptions.h"
#include "ui/layouts.h"
#include "ui/router.h"
#include "ui/widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// The hints stop on-screen keyboards from capitalising or completing addresses and account names.
// Fields that hold ordinary prose reset them to none after the call.
static QLineEdit *settingsInput(const char *name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setProperty("kind", QStringLiteral("settingsInput"));
    e->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    return e;
}

// The buddy ties the label to its input for keyboard focus and assistive technologies. The 6
// pixels inside a field against 14 after it keep each label visibly with its own input.
static void addField(QVBoxLayout *body, const QString &label, QLineEdit *input)
{
    auto *l = plainLabel(label, "fieldLabel");
    l->setBuddy(input);
    body->addWidget(l);
    body->addSpacing(6);
    body->addWidget(input);
    body->addSpacing(14);
}

namespace {

// "1 campagne", "2 campagnes", "aucune campagne".
QString countOf(std::size_t n, const QString &one, const QString &many)
{
    // "aucune" is feminine, so this form suits only feminine nouns, as both callers pass.
    if (n == 0)
        return QStringLiteral("aucune ") + one;
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? one : many);
}

} // namespace

SettingsView::SettingsView(UiContext &ctx, QWidget *parent) : Screen(parent), m_ctx(ctx)
{
    setObjectName(QStringLiteral("SettingsView"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new Page(this);
    outer->addWidget(page);
    outer->addStretch(1);

    auto *card = new Card(page);
    auto *body = card->body();
    auto *intro = plainLabel(QStringLiteral("Connexion au serveur CollectiveAccess (Providence) du musée. L’identifiant "
                                            "est gardé sur ce poste et le mot de passe dans le trousseau du système ; "
                                            "ils ne sont envoyés qu’à ce serveur."),
                             "smallMuted");
    intro->setWordWrap(true);
    body->addWidget(intro);
    body->addSpacing(14);

    // Fields are filled from the stored settings before any signal is connected, which is why the
    // constructor ends with its own call to updateButtons().
    const ConnectionSettings &current = ctx.settings.current();
    m_url = settingsInput("url", card);
    m_url->setPlaceholderText(kExampleBaseUrl);
    m_url->setText(current.baseUrl);
    m_user = settingsInput("user", card);
    m_user->setText(current.username);
    m_pass = settingsInput("pass", card);
    m_pass->setEchoMode(QLineEdit::Password);
    m_pass->setText(current.password);
    addField(body, QStringLiteral("Adresse du serveur (Providence)"), m_url);
    addField(body, QStringLiteral("Identifiant"), m_user);
    addField(body, QStringLiteral("Mot de passe"), m_pass);

    // Printed at the head of the procès-verbal, which the museum signs.
    body->addWidget(sectionTitle(QStringLiteral("Procès-verbal de récolement"), card));
    body->addSpacing(10);
    m_institution = settingsInput("institution", card);
    // Names are prose, so capitals and suggestions are welcome here, unlike in the connection
    // fields.
    m_institution->setInputMethodHints(Qt::ImhNone);
    m_institution->setText(current.institution);
    addField(body, QStringLiteral("Établissement"), m_institution);
    m_musee = new QCheckBox(QStringLiteral("Appellation « musée de France »"), card);
    m_musee->setObjectName(QStringLiteral("museeDeFrance"));
    m_musee->setStyleSheet(QStringLiteral("QCheckBox { spacing: 8px; } QCheckBox::indicator { width: 18px; height: 18px; }"));
    m_musee->setChecked(current.museeDeFrance);
    body->addWidget(m_musee);
    body->addSpacing(14);
    m_responsable = settingsInput("responsable", card);
    m_responsable->setInputMethodHints(Qt::ImhNone);
    m_responsable->setText(current.responsable);
    addField(body, QStringLiteral("Responsable scientifique des collections"), m_responsable);

    // Created hidden: it takes no room in the card until setResult() gives it a message.
    m_alert = alertLabel(QStringLiteral("info"), {}, card);
    m_alert->setObjectName(QStringLiteral("result"));
    m_alert->hide();
    body->addWidget(m_alert);

    auto *row = new QWidget(card);
    auto *wrap = new WrapLayout(10, 10, row);
    m_testButton = button(QStringLiteral("Tester la connexion"), "secondary", false, row);
    m_testButton->setObjectName(QStringLiteral("testButton"));
    m_saveButton = button(QStringLiteral("Enregistrer"), "primary", false, row);
    m_saveButton->setObjectName(QStringLiteral("saveButton"));
    wrap->addWidget(m_testButton);
    wrap->addWidget(m_saveButton);
    body->addWidget(row);
    page->addCard(card);
    page->column()->addStretch(1);

    // Only these three fields decide whether the buttons are enabled. The fields for the report
    // are optional and need no connection.
    connect(m_url, &QLineEdit::textChanged, this, &SettingsView::updateButtons);
    connect(m_user, &QLineEdit::textChanged, this, &SettingsView::updateButtons);
    connect(m_pass, &QLineEdit::textChanged, this, &SettingsView::updateButtons);
    connect(m_testButton, &QPushButton::clicked, this, [this] { startDetached(test()); });
    connect(m_saveButton, &QPushButton::clicked, this, [this] { startDetached(save()); });
    updateButtons();
}

void SettingsView::updateButtons()
{
    // Texts as typed: blanks count as filled; the password is not needed for a test.
    const bool url = !m_url->text().isEmpty();
    const bool user = !m_user->text().isEmpty();
    const bool pass = !m_pass->text().isEmpty();
    m_testButton->setText(m_testing ? QStringLiteral("Test en cours…") : QStringLiteral("Tester la connexion"));
    // With an address and a user but no password, testing is possible and saving is not. Each
    // button looks at its own flag, so a running test doesn't block saving.
    m_testButton->setEnabled(!m_testing && url && user);
    m_saveButton->setEnabled(!m_saving && url && user && pass);
}

// An empty result hides the banner, which is how a new test removes the previous message.
void SettingsView::setResult(std::optional<Result> result)
{
    m_result = std::move(result);
    if (!m_result) {
        m_alert->hide();
        return;
    }
    m_alert->setProperty("tone", m_result->kind);
    m_alert->setText(m_result->message);
    // A style sheet rule that selects on a property isn't evaluated again when the property
    // changes; unpolishing and polishing forces it, or the banner would keep its old colours.
    m_alert->style()->unpolish(m_alert);
    m_alert->style()->polish(m_alert);
    m_alert->show();
}

QCoro::Task<void> SettingsView::test()
{
    QPointer<SettingsView> self(this);
    m_testing = true;
    setResult(std::nullopt);
    updateButtons();
    // Address and user are trimmed as save() does for its comparisons; the password is kept as
    // typed, since a blank may belong to it. The report fields keep their defaults, as a test
    // doesn't use them.
    const ConnectionSettings form{trimText(m_url->text()), trimText(m_user->text()), m_pass->text()};
    // These references are taken before the first wait so that the rest of the test never goes
    // through the view, which may be destroyed meanwhile.
    Transport &transport = m_ctx.cache.transport();
    CacheService &cache = m_ctx.cache;
    // Read again once the server has answered, to compare addresses: the form may name a server
    // that isn't the configured one, and reaching it says nothing about the changes waiting for
    // the other.
    Settings &settings = m_ctx.settings;
    std::optional<Result> result;
    try {
        // Each step waits for the one before it and uses the session from the login. Any exception
        // jumps to the handler, so counts already read are dropped and only the failure is shown.
        const CaSession session = co_await ca::login(transport, form);
        const auto campaigns = co_await ca::findOccurrencesByType(transport, session, QStringLiteral("campagne"));
        const auto fiches = co_await ca::findOccurrencesByType(transport, session, QStringLiteral("recolement"));
        // One token, one request at a time: the test is one operation.
        const QStringList missing = co_await findMissingListCodes(transport, session, requiredLists());
        co_await ca::logout(transport, session);
        // The configured server answered: changes waiting for it can go now.
        if (ca::trimBaseUrl(form.baseUrl) == ca::trimBaseUrl(settings.current().baseUrl))
            cache.noteServerReached();
        // Two campaigns and one fiche read "2 campagnes et 1 fiche de récolement".
        const QString counts = countOf(campaigns.size(), QStringLiteral("campagne"), QStringLiteral("campagnes")) + QStringLiteral(" et ")
            + countOf(fiches.size(), QStringLiteral("fiche de récolement"), QStringLiteral("fiches de récolement"));
        // Missing lists are reported before an empty server: when both hold, the message names the
        // lists, and its counts already tell that nothing was found. Both cases use the "info"
        // tone, because the connection itself worked.
        if (!missing.isEmpty())
            result = Result{QStringLiteral("info"),
                            QStringLiteral("Connexion réussie : %1, mais %2 introuvable%3 sur le serveur : %4. Installez le profil "
                                           "CollectiveAccess de Tallivo (voir sa documentation).")
                                .arg(counts,
                                     missing.size() == 1 ? QStringLiteral("1 liste")
                                                         : QStringLiteral("%1 listes").arg(missing.size()),
                                     missing.size() == 1 ? QString() : QStringLiteral("s"),
                                     missing.join(QStringLiteral(", ")))};
        else if (campaigns.empty() && fiches.empty())
            result = Result{QStringLiteral("info"),
                            QStringLiteral("Connexion réussie, mais le serveur n’a ni campagne ni fiche de récolement. "
                                           "Vérifiez que le profil CollectiveAccess de Tallivo y est installé (voir sa "
                                           "documentation) et que le compte peut les lire.")};
        else
            result = Result{QStringLiteral("ok"), QStringLiteral("Connexion réussie : %1.").arg(counts)};
    } catch (const std::exception &e) {
        result = Result{QStringLiteral("err"), failureText(e)};
    }
    // The view went away during the test: there is no banner left to fill and no flag to reset.
    if (!self)
        co_return;
    setResult(result);
    m_testing = false;
    updateButtons();
}

QCoro::Task<void> SettingsView::save()
{
    QPointer<SettingsView> self(this);
    // The context is reached through this reference to the end, because the steps after saving run
    // even when the view no longer exists.
    UiContext &ctx = m_ctx;
    m_saving = true;
    updateButtons();
    // Passed to saveSettings() as typed; only the comparisons below trim the address and the user.
    const ConnectionSettings form{m_url->text(), m_user->text(), m_pass->text(), m_institution->text(),
                                  m_musee->isChecked(), m_responsable->text()};
    // Both comparisons come before the save, while current() still gives the old values. Blanks
    // around the address don't count as a change of server.
    const bool instanceChanged = ca::trimBaseUrl(ctx.settings.current().baseUrl) != ca::trimBaseUrl(trimText(form.baseUrl));
    // Corrected credentials are tried at once: the refusal of the old ones must not stay on screen.
    const bool credentialsChanged = ctx.settings.current().username != trimText(form.username)
        || ctx.settings.current().password != form.password;
    std::optional<Result> failure;
    try {
        co_await ctx.settings.saveSettings(form);
        // The cache holds records of the previous server, so it is emptied when the address
        // changes, and only after the new settings were stored without an exception.
        if (instanceChanged)
            co_await ctx.cache.resetCache();
    } catch (const std::exception &e) {
        failure = Result{QStringLiteral("err"), failureText(e)};
    }
    // A failure stops here: no change of screen and no synchronisation. The form stays open with
    // its texts, and the save button works again.
    if (failure) {
        if (self) {
            setResult(failure);
            m_saving = false;
            updateButtons();
        }
        co_return;
    }
    if (self) {
        setResult(Result{QStringLiteral("ok"), QStringLiteral("Réglages enregistrés.")});
        m_saving = false;
        updateButtons();
    }
    // Changing the route may destroy this view, so nothing below uses it.
    ctx.router.push(QStringLiteral("/"));
    // Changing only the institution or the other report fields starts no synchronisation. The
    // cache is passed as a parameter, not captured: a coroutine keeps its parameters, while the
    // captures would go with the temporary lambda at its first wait.
    if (instanceChanged || credentialsChanged) {
        // The synchronisation reports its own failure through the cache state.
        startDetached([](CacheService &cache) -> QCoro::Task<void> {
            // Objects are loaded only once the synchronisation has finished without throwing, so
            // the missing ones are judged on the refreshed cache.
            co_await cache.synchronize();
            co_await cache.loadMissingObjects();
        }(ctx.cache));
    }
}
