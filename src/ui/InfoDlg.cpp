/*
 * Builds the help window and the about box from their dialog templates, converting every rectangle
 * from dialog units to pixels with the base units of the dialog font. It also provides a page view
 * that loads files from one root folder only. HelpBrowser turns off Qt's own link handling, so
 * every click reaches FollowLink, which either shows the page here or hands the link to the
 * desktop. Its loadResource refuses anything outside the root and strips script elements from
 * HTML. InfoDlg right-aligns its two links to their text size, and its About link opens a modal
 * AboutBoxDlg, which shows the executable's version and two side-by-side links.
 */
#include "ui/InfoDlg.h"

#include "framework/ProgramException.h"
#include "framework/RunApplication.h"
#include "framework/SupportFunctions.h"
#include "platform/SystemPaths.h"
#include "strings/LocaleMgrTmx.h"
#include "strings/TextPlaceholders.h"
#include "ui/Controls.h"
#include "ui/DialogTemplates.h"
#include "ui/LocaleText.h"
#include "ui/UiFonts.h"

#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

namespace {

// Converts control id's template rectangle to pixels, moves the widget there, and returns the
// rectangle so callers can lay out neighbours from it. The id must exist in the template.
PixelRect Place(QWidget* widget, const DialogTemplate& t, int id, DialogBaseUnits base)
{
    const PixelRect r = DluToPixels(t.Find(id)->rect, base);
    widget->setGeometry(r.x, r.y, r.width, r.height);
    return r;
}

// Opens a link or document with the desktop's handler (no shell).
void OpenOutside(const std::string& target)
{
    // The process handle is discarded; nothing here waits for or reads the launched handler.
    platform::Process process = RunApplication(target);
    (void)process;
}

} // namespace

// canonicalPath is empty for a folder that does not exist, and IsInsideRoot treats an empty root
// as refusing everything.
HelpBrowser::HelpBrowser(QWidget* parent, const std::string& root)
    : QTextBrowser(parent), m_root(QDir(QString::fromStdString(root)).canonicalPath())
{
    // With both off, a click never navigates on its own; anchorClicked is the only path, so
    // FollowLink decides every link.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &HelpBrowser::FollowLink);
}

// Canonical paths resolve '..' and symbolic links before the prefix test. The trailing '/' stops a
// sibling folder from matching: with root /loc/en, /loc/en-US/a.html fails. It also means the root
// folder itself does not count as inside. A file that does not exist has an empty canonical path,
// so it counts as outside.
bool HelpBrowser::IsInsideRoot(const QUrl& url) const
{
    if (!url.isLocalFile() || m_root.isEmpty())
        return false;
    const QString path = QFileInfo(url.toLocalFile()).canonicalFilePath();
    return !path.isEmpty() && path.startsWith(m_root + "/");
}

void HelpBrowser::ShowLocalPage(const std::string& path)
{
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    // A refused path only raises the count; the page already shown stays.
    if (IsInsideRoot(url))
        setSource(url);
    else
        ++m_refused;
}

QVariant HelpBrowser::loadResource(int type, const QUrl& url)
{
    // Relative URLs for pictures, style sheets and linked pages are resolved against the current
    // page before the root check. A refused resource yields an empty QVariant.
    const QUrl resolved = url.isRelative() ? source().resolved(url) : url;
    if (!IsInsideRoot(resolved)) {
        ++m_refused;
        return {};
    }
    QVariant data = QTextBrowser::loadResource(type, resolved);
    if (type == QTextDocument::HtmlResource) {
        // No script is ever run here; its text is not shown either.
        static const QRegularExpression script(QStringLiteral("<script\\b.*?</script\\s*>"),
                                               QRegularExpression::CaseInsensitiveOption |
                                                   QRegularExpression::DotMatchesEverythingOption);
        // The base loader may return bytes or a string; bytes are read as UTF-8. The lazy,
        // dot-matches-all pattern removes each script block on its own, even across lines:
        // '<p>a</p><script>x</script><p>b</p>' becomes '<p>a</p><p>b</p>'.
        QString html = data.typeId() == QMetaType::QByteArray ? QString::fromUtf8(data.toByteArray()) : data.toString();
        data = html.remove(script);
    }
    return data;
}

void HelpBrowser::FollowLink(const QUrl& url)
{
    const QUrl resolved = url.isRelative() ? source().resolved(url) : url;
    if (IsInsideRoot(resolved)) {
        setSource(resolved);
        return;
    }
    // Only http, https, mailto and local files outside the root go to the desktop. Any other
    // scheme is dropped without a trace.
    const QString scheme = resolved.scheme().toLower();
    if (scheme != "http" && scheme != "https" && scheme != "mailto" && !resolved.isLocalFile())
        return;
    // The link is recorded before the launch, so it stays in the list even when the launch throws.
    m_openedOutside << resolved.toString();
    try {
        OpenOutside(resolved.toString().toStdString());
    } catch (const ProgramException&) {
        // Nothing opens it here; the page stays.
    }
}

InfoDlg::InfoDlg(QWidget* parent) : QDialog(parent)
{
    setFont(DialogFont());
    // The base units come from the font just set, so setFont must come first; every template
    // rectangle below is converted with them.
    const DialogBaseUnits base = DialogBaseUnitsOf(font());
    const DialogTemplate& t = FindDialogTemplate(kTemplateInfoDlg);
    // This sets only the starting size, unlike the fixed sizes of the about box and the main
    // window.
    resize(DluToPixelsX(t.width, base), DluToPixelsY(t.height, base));
    setWindowTitle(Text("INFO_LABEL_INFO"));

    const QColor linkColour(9, 143, 187);
    m_support = new HyperlinkStatic(this, 1003, 0);
    m_about = new HyperlinkStatic(this, 1002, 2);
    for (HyperlinkStatic* link : {m_support, m_about}) {
        link->SetLinkColour(linkColour);
        link->SetVisitedColour(linkColour);
        link->setFont(UiFont("Hyperlink"));
        link->SetVerticalAlignment(1);
    }
    m_support->SetText(Text("INFO_HYPERLINK_SUPPORT"));
    m_about->SetText(Text("INFO_HYPERLINK_ABOUT"));
    m_divider = new DividerStatic(this);
    m_divider->SetDividerStyle(3);
    // Without a locale manager the root is empty, so the page view refuses every page.
    m_page = new HelpBrowser(this, LocaleMgrTmx::Exists() ? LocaleMgrTmx::Instance().GetLocaleDirectory() : "");
    const PixelRect pageRect = Place(m_page, t, 1000, base);

    // The links sit right-aligned at the top: Support at its template's
    // right and bottom edges, the divider 5 pixels left of it, About 10.
    const PixelRect supportTemplate = DluToPixels(t.Find(1003)->rect, base);
    const int right = supportTemplate.x + supportTemplate.width;
    const int bottom = supportTemplate.y + supportTemplate.height;
    m_support->resize(1, 1);
    // Worked example: if right is 300 and the support text is 60 pixels wide, Support spans x 240
    // to 299. The divider is then at x 235, and About ends at x 229, ten pixels left of Support.
    // All three are bottom-aligned to the template's bottom edge.
    const QRect supportText = m_support->GetTextRect(QRect(pageRect.x, 0, right - pageRect.x, bottom));
    m_support->setGeometry(right - supportText.width(), bottom - supportText.height(), supportText.width(),
                           supportText.height());
    m_divider->setGeometry(m_support->x() - 5, m_support->y(), 1, m_support->height());
    const QRect aboutText = m_about->GetTextRect(QRect(pageRect.x, 0, m_support->x() - 10 - pageRect.x, bottom));
    m_about->setGeometry(m_support->x() - 10 - aboutText.width(), bottom - aboutText.height(), aboutText.width(),
                         aboutText.height());

    // The about box exists only for the duration of exec.
    connect(m_about, &HyperlinkStatic::Clicked, this, [this] {
        AboutBoxDlg about(this);
        about.exec();
    });
    connect(m_support, &HyperlinkStatic::Clicked, this, [] {
        try {
            // A failed launch is swallowed and the dialog stays as it is.
            OpenOutside(kMakerWebSite);
        } catch (const ProgramException&) {
        }
    });
}

void InfoDlg::ShowPage(const std::string& path, QWidget* placement)
{
    // The page is requested first, even if it is refused; a hidden window is then shown with
    // whatever page it already holds.
    m_page->ShowLocalPage(path);
    if (isVisible())
        return;
    // Without a placement window the corner is the origin, so the window appears at (10, 10).
    const QPoint corner = placement != nullptr ? placement->frameGeometry().topLeft() : QPoint();
    move(corner + QPoint(10, 10));
    show();
}

AboutBoxDlg::AboutBoxDlg(QWidget* parent) : QDialog(parent)
{
    setFont(DialogFont());
    const DialogBaseUnits base = DialogBaseUnitsOf(font());
    const DialogTemplate& t = FindDialogTemplate(kTemplateAboutBox);
    setFixedSize(DluToPixelsX(t.width, base), DluToPixelsY(t.height, base));
    setWindowTitle(Text("UPDATE_LABEL_FIRMWARE"));
    const QColor grey(77, 77, 77);

    auto* frame = new QGroupBox(this);
    Place(frame, t, 1116, base);
    auto* icon = new QLabel(this);
    icon->setPixmap(QIcon(kProgramIcon).pixmap(32, 32));
    Place(icon, t, 1117, base);

    auto* caption = new TransparentStatic(this, 1054);
    caption->setFont(UiFont("Notification"));
    caption->SetTextColor(grey);
    caption->SetVerticalAlignment(1);
    caption->SetText(Text("UPDATE_LABEL_ABOUTFIRMWARE"));
    Place(caption, t, 1054, base);

    std::string version;
    const std::filesystem::path exe = platform::ExecutablePath();
    // Without an executable path or a version string, the placeholder is filled with an empty
    // string.
    if (exe.empty() || !GetAppVersionString(exe.string(), version))
        version.clear();
    m_version = new TransparentStatic(this, 1052);
    m_version->setFont(UiFont("Body"));
    m_version->SetTextColor(grey);
    m_version->SetText(QString::fromStdString(
        ReplacePlaceholder(LocaleMgrTmx::GetString("ABOUT_LABEL_VERSION"), kPlaceholder1, version)));
    Place(m_version, t, 1052, base);

    auto* copyright = new TransparentStatic(this, 1053);
    copyright->setFont(UiFont("Body"));
    copyright->SetTextColor(grey);
    copyright->SetText(Text("ABOUT_LABEL_COPYRIGHT"));
    Place(copyright, t, 1053, base);

    auto* licence = new HyperlinkStatic(this, 1004);
    licence->setFont(UiFont("Hyperlink"));
    licence->SetText(Text("GENERIC_HYPERLINK_EULA"));
    auto* divider = new DividerStatic(this);
    divider->SetDividerStyle(6);
    auto* privacy = new HyperlinkStatic(this, 1005);
    privacy->setFont(UiFont("Hyperlink"));
    privacy->SetText(Text("GENERIC_HYPERLINK_PRIVACYPOLICY"));

    // The links side by side below the copyright, within the frame less 12
    // pixels at the right and bottom.
    const PixelRect frameRect = DluToPixels(t.Find(1116)->rect, base);
    const QRect limits(frameRect.x, frameRect.y, frameRect.width - 12, frameRect.height - 12);
    const PixelRect licenceTemplate = DluToPixels(t.Find(1004)->rect, base);
    // Each link is measured in the box that runs from its own top-left corner to the limits'
    // bottom-right, so its size is bounded by the frame.
    const QRect licenceText =
        licence->GetTextRect(QRect(QPoint(licenceTemplate.x, licenceTemplate.y), limits.bottomRight()));
    licence->setGeometry(licenceTemplate.x, licenceTemplate.y, licenceText.width(), licenceText.height());
    // geometry().right() + 1 is the first pixel past the licence link. For a link at x 20 and 100
    // pixels wide, that is 120: the 2-pixel divider starts at 125 and the privacy link at 132.
    divider->setGeometry(licence->geometry().right() + 1 + 5, licence->y(), 2, licence->height());
    const QPoint privacyCorner(licence->geometry().right() + 1 + 12, licence->y());
    const QRect privacyText = privacy->GetTextRect(QRect(privacyCorner, limits.bottomRight()));
    privacy->setGeometry(privacyCorner.x(), privacyCorner.y(), privacyText.width(), privacyText.height());

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setFont(UiFont("PrimaryButton"));
    Place(ok, t, 1027, base);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    connect(licence, &HyperlinkStatic::Clicked, this, [] {
        try {
            // This opens the licence file, named by a locale string, from the locale folder.
            // Without a locale manager nothing opens, and every exception is swallowed.
            if (LocaleMgrTmx::Exists())
                OpenOutside(LocaleMgrTmx::Instance().GetLocaleDirectory() + "/" +
                            LocaleMgrTmx::GetString("INSTALL_LABEL_USEAGREE"));
        } catch (...) {
        }
    });
    connect(privacy, &HyperlinkStatic::Clicked, this, [] {
        try {
            // The culture name, or EN-US without a locale manager, is appended to the privacy page
            // address after '&'.
            const std::string culture = LocaleMgrTmx::Exists() ? LocaleMgrTmx::Instance().GetCultureName() : "EN-US";
            OpenOutside(std::string(kPrivacyPolicyPage) + "&" + culture);
        } catch (const ProgramException&) {
        }
    });
}

QString AboutBoxDlg::VersionLine() const
{
    // This returns the version text as filled in by the constructor.
    return m_version->Text();
}
