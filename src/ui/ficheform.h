#pragma once
// The tabbed data-entry form of a fiche: it edits the screen's FormModel in place and reports
// which group changed. It never talks to the server.
#include "cache/records.h"
#include "form/formmodel.h"
#include "ui/context.h"

#include <QWidget>
#include <memory>

class QHBoxLayout;
class WrapLayout;
class QVBoxLayout;
class QAbstractButton;
class ListOptionsCache;

// The text shown for a read-only leaf, from the fiche's default-format attributes.
QString readonlyLeafText(const Fiche &fiche, const std::string &groupCode, const std::string &leafCode);
// A form value as the user reads it: the item's label for a list, "oui"/"non" for a check box,
// the text otherwise; "(vide)" when empty.
QString formValueText(const FieldLeaf &leaf, const FormValue &value, const ListOptionsCache &lists);

class FicheForm : public QWidget {
    Q_OBJECT
public:
    FicheForm(UiContext &ctx, std::shared_ptr<Fiche> fiche, FormModel *model, QWidget *parent = nullptr);

    QString activeTab() const { return m_active; }
    void setActiveTab(const QString &key);
    QStringList tabKeys() const;
    // The model was rebuilt (after a save): show its values in place, keeping the active tab,
    // the focus and what the page shows.
    void reloadValues();

signals:
    void dirty(const QString &groupCode);

private:
    void buildPanel();
    QWidget *buildObjectPanel();
    QWidget *buildFieldList(const FormTab &tab);
    QWidget *buildLeaf(const FieldGroup &group, const FieldLeaf &leaf, QWidget *parent);
    void showValue(const FieldGroup &group, const FieldLeaf &leaf);
    void fillHistory(QWidget *holder, const FieldGroup &group);

    UiContext &m_ctx;
    std::shared_ptr<Fiche> m_fiche;
    FormModel *m_model;
    QString m_active = QStringLiteral("recolement");
    WrapLayout *m_tabBar;
    QList<QAbstractButton *> m_tabButtons;
    QVBoxLayout *m_panelHolder;
    QWidget *m_panel = nullptr;
};
