#pragma once
// The failure texts the user can meet, in one place. Each says in French what happened and
// what to do; a technical detail, when one is kept, comes last, short, in parentheses.
// A new failure gets its own function here, in the group it belongs to.
#include <QString>

namespace failuretext {

// ---- reaching the server ------------------------------------------------------------------

// The paths under which a CollectiveAccess server usually serves its web services.
inline QString usualServerAddresses()
{
    return QStringLiteral("https://serveur/providence, https://serveur/ca ou https://serveur");
}

inline QString serverUnanswered(const QString &address, const QString &detail)
{
    return QStringLiteral("Connexion impossible à %1 : le serveur ne répond pas. Vérifiez l’adresse dans les "
                          "Paramètres et la connexion au réseau, puis réessayez. (%2)")
        .arg(address, detail);
}

inline QString serverRedirectsElsewhere(const QString &address, const QString &target)
{
    return QStringLiteral("Connexion impossible à %1 : le serveur renvoie vers une autre adresse (%2), que "
                          "Tallivo ne suit pas. Si c’est celle de votre serveur, saisissez-la dans les Paramètres.")
        .arg(address, target);
}

inline QString invalidServerAddress(const QString &address)
{
    return QStringLiteral("Connexion impossible à %1 : cette adresse n’est pas valide. Saisissez dans les "
                          "Paramètres une adresse commençant par http:// ou https://, par exemple %2.")
        .arg(address, usualServerAddresses());
}

// A 404 on both service paths, or a page that is not a web-service answer.
inline QString noWebService(const QString &address, const QString &detail)
{
    return QStringLiteral("Aucun service web CollectiveAccess ne répond à l’adresse %1. Vérifiez l’adresse dans les "
                          "Paramètres : c’est celle de Providence, sans « /service.php », souvent de la forme %2. (%3)")
        .arg(address, usualServerAddresses(), detail);
}

inline QString credentialsRefused()
{
    return QStringLiteral("Identifiant ou mot de passe refusé par le serveur : corrigez-les dans les Paramètres. (HTTP 401)");
}

inline QString loginFailed(int status)
{
    return QStringLiteral("Le serveur a refusé la connexion. Réessayez plus tard ; si cela persiste, signalez-le "
                          "à l’administrateur du serveur. (HTTP %1)")
        .arg(status);
}

// A request made after the login got no usable answer.
inline QString connectionLost(const QString &detail)
{
    return QStringLiteral("La connexion au serveur a été perdue. Vérifiez la connexion au réseau, puis réessayez. (%1)")
        .arg(detail);
}

// ---- writing to the server ----------------------------------------------------------------

// The server answered a write with its own reasons (its text, often English, kept as detail).
inline QString writeRefused(const QString &what, const QString &serverText)
{
    return QStringLiteral("Le serveur a refusé l’enregistrement de %1 : corrigez la valeur en cause, puis "
                          "enregistrez de nouveau. (Réponse du serveur : %2)")
        .arg(what, serverText);
}

} // namespace failuretext
