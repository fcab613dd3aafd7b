/*
 * Keeps the connection settings in memory in step with two places on disk: a JSON store for the
 * plain values and the secret store for the password. Loading fills m_current field by field and
 * signals each change, moving a password found in the JSON store to the secret store on the way.
 * Saving goes in a strict order, password first, then the file, then m_current, so the values in
 * memory change only once both writes have succeeded. Both paths share one store object, opened on
 * first use.
 */
#include "settings/settings.h"

#include "platform/secretstore.h"
#include "platform/store.h"

#include <exception>

namespace {

const QString kConfigName = QStringLiteral("config.json");
const QString kPasswordAccount = QStringLiteral("password");

bool isTrimmedSpace(char16_t c)
{
    // This set differs from the one behind QString::trimmed(): it includes U+FEFF and leaves out
    // U+0085, so the two are not interchangeable.
    return (c >= 0x0009 && c <= 0x000D) || c == 0x0020 || c == 0x00A0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F
        || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// A stored value as a text: a string as it is, null as the empty text, anything else in its
// JSON form (values are taken as stored, without a check of their form).
QString storedText(const Json &value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

} // namespace

QString trimText(const QString &text)
{
    // Every character of the set is in the BMP, so UTF-16 units can be tested one by one.
    qsizetype begin = 0;
    // The range is half-open: for two spaces, "ab" and one space, begin stops at 2 and end at 4,
    // which keeps two characters. For blank text begin reaches end, the second loop does not run
    // and the result is empty.
    qsizetype end = text.size();
    while (begin < end && isTrimmedSpace(text.at(begin).unicode()))
        ++begin;
    while (end > begin && isTrimmedSpace(text.at(end - 1).unicode()))
        --end;
    return text.mid(begin, end - begin);
}

Settings::Settings(StoreRegistry &stores, SecretStore &secrets, QObject *parent)
    : QObject(parent), m_stores(stores), m_secrets(secrets)
{
}

Settings::~Settings() = default;

bool Settings::isConfigured() const
{
    return !m_current.baseUrl.isEmpty() && !m_current.username.isEmpty() && !m_current.password.isEmpty();
}

QCoro::Task<std::shared_ptr<KeyValueStore>> Settings::store()
{
    // The opened store is kept, so later loads and saves work on the same object.
    if (!m_store)
        m_store = co_await m_stores.openStore(kConfigName);
    co_return m_store;
}

void Settings::assign(QString ConnectionSettings::*field, const QString &value)
{
    // An unchanged value emits nothing. During a load the signal can fire several times, and a
    // listener may then see some fields new and others still old.
    if (m_current.*field == value)
        return;
    m_current.*field = value;
    emit changed();
}

QCoro::Task<void> Settings::loadSettings()
{
    const std::shared_ptr<KeyValueStore> config = co_await store();

    {
        const auto [value, present] = config->get("baseUrl");
        // The default address replaces only a missing or null value; an empty string in the file
        // is kept as it is.
        assign(&ConnectionSettings::baseUrl, present && !value.is_null() ? storedText(value) : kDefaultBaseUrl);
    }
    {
        const auto [value, present] = config->get("username");
        assign(&ConnectionSettings::username, present && !value.is_null() ? storedText(value) : QString());
    }

    {
        const auto [value, present] = config->get("institution");
        assign(&ConnectionSettings::institution, present && !value.is_null() ? storedText(value) : QString());
    }
    {
        const auto [value, present] = config->get("responsable");
        assign(&ConnectionSettings::responsable, present && !value.is_null() ? storedText(value) : QString());
    }
    {
        const auto [value, present] = config->get("museeDeFrance");
        // Only a JSON true counts: a missing key, the text "true" or the number 1 all give false.
        const bool musee = present && value.is_boolean() && value.get<bool>();
        if (m_current.museeDeFrance != musee) {
            m_current.museeDeFrance = musee;
            emit changed();
        }
    }

    if (config->has("password")) {
        // A password left in the file by an older version moves to the secret store; if the
        // secret store refuses, the key stays and the move is tried again at the next start.
        const QString password = storedText(config->get("password").first);
        // Assigned before the move, so the password can be used in this session even if the secret
        // store refuses it.
        assign(&ConnectionSettings::password, password);
        bool moved = false;
        try {
            co_await m_secrets.write(kPasswordAccount, password);
            moved = true;
        } catch (const std::exception &) {
        }
        // The key is removed only after the secret store has accepted the password, so one of the
        // two places still holds it. This step stays outside the try so that a failed save reaches
        // the caller instead of being swallowed.
        if (moved) {
            config->remove("password");
            co_await config->save();
        }
    } else {
        const std::optional<QString> password = co_await m_secrets.read(kPasswordAccount);
        // With no stored password the field becomes empty, and isConfigured() then answers false.
        assign(&ConnectionSettings::password, password.value_or(QString()));
    }
}

QString secretStoreMessage(const SecretStoreError &e)
{
    // Every kind other than TimedOut gets the second message, including any kind added later.
    const QString what = e.kind() == SecretStoreError::Kind::TimedOut
        ? QStringLiteral("Le mot de passe n’a pas pu être enregistré : le trousseau de clés n’a pas répondu à temps, "
                         "il est sans doute verrouillé. Déverrouillez votre trousseau (GNOME Keyring, KWallet…), "
                         "puis enregistrez à nouveau.")
        : QStringLiteral("Le mot de passe n’a pas pu être enregistré : aucun trousseau de clés utilisable sur cette "
                         "session. Installez un trousseau (GNOME Keyring, KWallet…), ouvrez-le et déverrouillez-le, "
                         "puis enregistrez à nouveau.");
    return what + QStringLiteral(" Détail technique : ") + QString::fromUtf8(e.what());
}

namespace {
// The store's technical text alone tells a museum's staff nothing: what is missing comes first.
QCoro::Task<void> writePassword(SecretStore &secrets, QString password)
{
    std::optional<QString> failure;
    // Only SecretStoreError is turned into a readable message; other exceptions pass through
    // unchanged. Callers therefore receive a std::runtime_error whose text is UTF-8 and ready to
    // show.
    try {
        co_await secrets.write(kPasswordAccount, password);
    } catch (const SecretStoreError &e) {
        failure = secretStoreMessage(e);
    }
    if (failure)
        throw std::runtime_error(failure->toStdString());
}
} // namespace

QCoro::Task<void> Settings::saveSettings(ConnectionSettings settings)
{
    // The password is left untrimmed, since spaces at its ends may be part of it.
    const ConnectionSettings next{trimText(settings.baseUrl), trimText(settings.username), settings.password,
                                  trimText(settings.institution), settings.museeDeFrance, trimText(settings.responsable)};

    // This comes first: if the secret store refuses, the exception leaves before the file or
    // m_current is touched.
    co_await writePassword(m_secrets, next.password);

    const std::shared_ptr<KeyValueStore> config = co_await store();
    // What the file held before, so a failed write leaves no unsaved values behind to be
    // written later by an automatic or exit-time save.
    const auto previousUrl = config->get("baseUrl");
    const auto previousUser = config->get("username");
    const auto previousPassword = config->get("password");
    const auto previousInstitution = config->get("institution");
    const auto previousMusee = config->get("museeDeFrance");
    const auto previousResponsable = config->get("responsable");

    config->set("baseUrl", next.baseUrl.toStdString());
    config->set("username", next.username.toStdString());
    // A password key left here would make the next loadSettings() take it over the one in the
    // secret store.
    config->remove("password");
    config->set("institution", next.institution.toStdString());
    config->set("museeDeFrance", next.museeDeFrance);
    config->set("responsable", next.responsable.toStdString());
    try {
        co_await config->save();
    } catch (...) {
        // The second member tells whether the key existed. An absent key is removed again rather
        // than set to null, so that has() answers as it did before.
        const auto restore = [&](const std::string &key, const std::pair<Json, bool> &previous) {
            if (previous.second)
                config->set(key, previous.first);
            else
                config->remove(key);
        };
        restore("baseUrl", previousUrl);
        restore("username", previousUser);
        restore("password", previousPassword);
        restore("institution", previousInstitution);
        restore("museeDeFrance", previousMusee);
        restore("responsable", previousResponsable);
        // The caller gets the original error, and m_current keeps its old values because it is
        // assigned only below.
        throw;
    }

    // The fields are replaced together, so a save emits the signal at most once and listeners see
    // a complete set.
    if (m_current != next) {
        m_current = next;
        emit changed();
    }
}
