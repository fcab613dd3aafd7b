#pragma once
// The failure texts the user can meet, in one place. Each says in French what happened and
// what to do; a technical detail, when one is kept, comes last, short, in parentheses.
// A new failure gets its own function here, in the group it belongs to.
#include "platform/errors.h"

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

// ---- answers the transport stopped reading ----------------------------------------------

// A size as the texts show it: "64 Mo", "4 Ko", "12 octets".
inline QString byteSize(qint64 bytes)
{
    if (bytes >= 1024 * 1024)
        return QStringLiteral("%1 Mo").arg(bytes / (1024 * 1024));
    if (bytes >= 1024)
        return QStringLiteral("%1 Ko").arg(bytes / 1024);
    return QStringLiteral("%1 octets").arg(bytes);
}

// request names it ("la recherche « campagne »"); limit as byteSize gives it.
inline QString answerTooLarge(const QString &request, const QString &limit)
{
    return QStringLiteral("La réponse du serveur à %1 dépasse %2 : lecture arrêtée. Si cela persiste, signalez-le "
                          "à l’administrateur du serveur.")
        .arg(request, limit);
}

inline QString answerTooSlow(const QString &request)
{
    return QStringLiteral("La réponse du serveur à %1 n’est pas arrivée dans le temps permis : lecture arrêtée. "
                          "Vérifiez la connexion au réseau, puis réessayez.")
        .arg(request);
}

// reason: why, as a clause ("il a expiré").
inline QString certificateRefused(const QString &address, const QString &reason)
{
    return QStringLiteral("Le certificat du serveur %1 a été refusé : %2. Tallivo ne permet pas de passer outre ; "
                          "l’administrateur du serveur doit installer un certificat valable.")
        .arg(address, reason);
}

inline QString operationStopped()
{
    return QStringLiteral("Opération arrêtée.");
}

inline QString certificateReason(TransportError::CertificateProblem problem)
{
    switch (problem) {
    case TransportError::CertificateProblem::UnknownAuthority:
        return QStringLiteral("il n’est pas signé par une autorité de certification reconnue");
    case TransportError::CertificateProblem::NameMismatch:
        return QStringLiteral("il ne porte pas le nom du serveur");
    case TransportError::CertificateProblem::Expired:
        return QStringLiteral("il a expiré ou n’est pas encore valable");
    case TransportError::CertificateProblem::None:
    case TransportError::CertificateProblem::Other:
        break;
    }
    return QStringLiteral("il n’a pas pu être vérifié");
}

// A request the transport ended itself (a limit, a stop, a refused certificate), request naming
// it; empty for the other kinds, whose message depends on the caller.
inline QString transportEnded(const TransportError &failure, const QString &request)
{
    switch (failure.kind()) {
    case TransportError::Kind::TooLarge:
        return answerTooLarge(request, byteSize(failure.limitBytes()));
    case TransportError::Kind::TimedOut:
        return answerTooSlow(request);
    case TransportError::Kind::CertificateRefused:
        return certificateRefused(failure.url(), certificateReason(failure.certificateProblem()));
    case TransportError::Kind::Stopped:
        return operationStopped();
    case TransportError::Kind::Unanswered:
    case TransportError::Kind::Scheme:
    case TransportError::Kind::InvalidUrl:
    case TransportError::Kind::OutOfScope:
        break;
    }
    return {};
}

// A 431 answer: the request's headers were too large for the server.
inline QString headersTooLarge(bool cookiesDropped)
{
    return cookiesDropped
        ? QStringLiteral("Le serveur refuse des en-têtes trop longs (HTTP 431), même après l’effacement de ses "
                         "cookies. Signalez-le à l’administrateur du serveur.")
        : QStringLiteral("Le serveur refuse des en-têtes trop longs (HTTP 431). Signalez-le à l’administrateur du "
                         "serveur.");
}

// ---- synchronisation ----------------------------------------------------------------------

inline QString synchronizationStopped()
{
    return QStringLiteral("Synchronisation arrêtée : le cache est resté tel qu’il était.");
}

inline QString synchronizationNotSavedDiskFull(const QString &detail)
{
    return QStringLiteral("Disque plein : la synchronisation n’a pas pu être enregistrée. Libérez de la place sur "
                          "le disque, puis synchronisez de nouveau. (%1)")
        .arg(detail);
}

inline QString synchronizationNotSaved(const QString &detail)
{
    return QStringLiteral("La synchronisation n’a pas pu être enregistrée. Réessayez ; si cela persiste, vérifiez "
                          "le dossier de données. (%1)")
        .arg(detail);
}

} // namespace failuretext
