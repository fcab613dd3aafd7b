#pragma once
// Layouts the style sheet cannot express: a grid with as many columns as fit at a minimum
// width, and a row that wraps its items onto further lines.
#include <QLayout>
#include <QList>

class GridFlowLayout : public QLayout {
public:
    GridFlowLayout(int minColumnWidth, int gap, QWidget *parent = nullptr);
    ~GridFlowLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

    int columnsFor(int width) const;

private:
    int layoutItems(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> m_items;
    int m_minColumnWidth;
    int m_gap;
};

class WrapLayout : public QLayout {
public:
    WrapLayout(int hGap, int vGap, QWidget *parent = nullptr);
    ~WrapLayout() override;

    void addItem(QLayoutItem *item) override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    int count() const override { return int(m_items.size()); }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    int layoutItems(const QRect &rect, bool apply) const;
    QList<QLayoutItem *> m_items;
    int m_hGap;
    int m_vGap;
};
