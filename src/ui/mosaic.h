#pragma once
// The dashboard's decorative mosaic of object photographs, brightening one tile after another.
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QTimer>
#include "platform/imagefile.h"

#include <QWidget>
#include <vector>

class Mosaic : public QWidget {
    Q_OBJECT
public:
    explicit Mosaic(QWidget *parent = nullptr);

    // The thumbnails' data URLs; the 90 tiles cycle through them.
    void setThumbnails(const std::vector<DataUrl> &dataUrls);
    int tileCount() const { return int(m_tiles.size()); }
    int highlight() const { return m_highlight; }
    // The brightness a tile is fading towards.
    double targetBrightness(int tile) const;
    double currentBrightness(int tile) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    struct Tile {
        int source = 0;
        double from = 1, to = 1;
        qint64 fadeStart = -1;   // ms on m_clock; -1 when settled
    };
    void tick();
    void retarget();
    void stepFades();
    QImage image(int source) const;
    int tileWidth(int source) const;

    std::vector<DataUrl> m_sources;
    mutable QHash<QByteArray, QImage> m_decoded;
    std::vector<Tile> m_tiles;
    int m_highlight = 0;
    QTimer m_delay;
    QTimer m_tick;
    QTimer m_frame;
    QElapsedTimer m_clock;
};
