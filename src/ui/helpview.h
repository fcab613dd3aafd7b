#pragma once
// Background on the récolement and on the server, with outside reference links.
#include "ui/context.h"

#include <QList>

struct HelpLink {
    QString label;
    QString url;
};

// The addresses of the help screen's links: configuration of the screen.
struct HelpLinks {
    QList<HelpLink> references;
    HelpLink project;
    static HelpLinks defaults();
};

class HelpView : public Screen {
    Q_OBJECT
public:
    explicit HelpView(UiContext &ctx, HelpLinks links = HelpLinks::defaults(), QWidget *parent = nullptr);
};
