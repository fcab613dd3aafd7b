/*
 * Builds a throwaway certificate authority by running the openssl command in a temporary
 * directory, then signs server certificates with it. The constructor creates ca.key and ca.pem,
 * which issue() needs for signing, and both go through run(), which throws with the command's
 * output on failure. The returned paths lie in that directory and last as long as the object.
 */
#include "testpki.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <stdexcept>

bool TestPki::opensslAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
}

void TestPki::run(const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(m_dir.path());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // The limit is 30 seconds; a command that cannot start, times out, crashes or exits with a
    // non-zero code ends here.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        throw std::runtime_error("openssl " + args.join(QLatin1Char(' ')).toStdString() + ": "
                                 + p.readAll().toStdString());
}

TestPki::TestPki()
{
    if (!m_dir.isValid())
        throw std::runtime_error("TestPki: no temporary directory");
    run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", "ca.key", "-out", "ca.pem", "-days", "3", "-subj", "/CN=Tallivo Test Authority",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

QString TestPki::caCertFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QByteArray TestPki::caCertPem() const
{
    QFile f(caCertFile());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

TestPki::Leaf TestPki::issue(const QString &name, const QStringList &subjectAltNames)
{
    const QString base = m_dir.filePath(name);
    QFile ext(base + QStringLiteral(".ext"));
    if (!ext.open(QIODevice::WriteOnly))
        throw std::runtime_error("TestPki: cannot write the extension file");
    ext.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=" + subjectAltNames.join(QLatin1Char(',')).toUtf8() + "\n");
    ext.close();
    run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name});
    run({"x509", "-req", "-in", base + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-out", base + ".pem", "-days", "2", "-extfile", base + ".ext"});
    return {base + ".pem", base + ".key"};
}
