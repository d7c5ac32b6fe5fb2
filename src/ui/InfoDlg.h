// The help window: the culture's help pages in a page view, with links to
// the maker's support site and to the about box. Pages are local files of
// the locale folder only: nothing is fetched from the network, scripts are
// never run (nor shown), and a link that leads outside the locale folder is
// handed to the desktop's browser instead of being followed here.
#pragma once

#include <QDialog>
#include <QTextBrowser>

#include <string>

class DividerStatic;
class HyperlinkStatic;

inline constexpr const char* kMakerWebSite = "http://www.quillvane.com/";
inline constexpr const char* kPrivacyPolicyPage =
    "http://products.quillvane.com/support?id=qvkeelworks&type=privacypolicy";

class HelpBrowser : public QTextBrowser {
    Q_OBJECT
public:
    // root: the only folder pages and their pictures may come from.
    HelpBrowser(QWidget* parent, const std::string& root);

    void ShowLocalPage(const std::string& path);
    [[nodiscard]] QVariant loadResource(int type, const QUrl& url) override;
    // Resources asked for and not given (remote, or outside the root).
    [[nodiscard]] int Refused() const { return m_refused; }
    // Links handed to the desktop's browser.
    [[nodiscard]] const QStringList& OpenedOutside() const { return m_openedOutside; }

private:
    [[nodiscard]] bool IsInsideRoot(const QUrl& url) const;
    void FollowLink(const QUrl& url);

    QString m_root;
    int m_refused = 0;
    QStringList m_openedOutside;
};

class InfoDlg : public QDialog {
    Q_OBJECT
public:
    explicit InfoDlg(QWidget* parent);

    // Shows the page; a hidden window first moves to 10 pixels right of and
    // below the placement window's top-left corner, a visible one stays put.
    void ShowPage(const std::string& path, QWidget* placement);
    [[nodiscard]] HelpBrowser& PageView() { return *m_page; }

private:
    HelpBrowser* m_page = nullptr;
    HyperlinkStatic* m_about = nullptr;
    HyperlinkStatic* m_support = nullptr;
    DividerStatic* m_divider = nullptr;
};

class AboutBoxDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutBoxDlg(QWidget* parent);
    [[nodiscard]] QString VersionLine() const;

private:
    class TransparentStatic* m_version = nullptr;
};
