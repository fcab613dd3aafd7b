#pragma once
// An image from a data URL (decoded locally) or an http(s) URL (loaded by Qt's network access,
// within the media limits the transport applies to its own requests).
#include "platform/transport.h"

#include <QImage>
#include <QWidget>

class QNetworkAccessManager;

// The image of a data URL; a null image when it is not one or does not decode.
QImage decodeDataUrl(const QByteArray &dataUrl);

class ImageBox : public QWidget {
    Q_OBJECT
public:
    enum class Fit { Cover, Contain };
    ImageBox(QSize size, int radius, Fit fit, QWidget *parent = nullptr);

    void setSource(const QString &source);
    QString source() const { return m_source; }
    bool hasImage() const { return !m_image.isNull(); }
    // Why the last http(s) load stopped (too large, too slow), in French; empty otherwise.
    QString failure() const { return m_failure; }
    // For tests: the application keeps the media limits.
    void setLimits(AnswerLimits limits) { m_limits = limits; }
    void setBordered(bool bordered, const QColor &colour, const QColor &hoverColour);
    QSize sizeHint() const override { return m_size; }
    // Where the image is drawn (Contain fit), for clicks outside it.
    QRect imageRect() const;

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QSize m_size;
    int m_radius;
    Fit m_fit;
    QString m_source;
    QImage m_image;
    QString m_failure;
    AnswerLimits m_limits = kMediaAnswerLimits;
    bool m_bordered = false;
    bool m_hover = false;
    QColor m_border, m_hoverBorder;
    QNetworkAccessManager *m_network = nullptr;
};
