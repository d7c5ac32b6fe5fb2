// qv-render-images: draws the program's pictures from their SVG sources at
// build time, each at its own size and at twice that size ("@2x"), and
// writes the resource list the program is built with.
//
//   qv-render-images OUTDIR NAME.svg:WIDTHxHEIGHT ...
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    // Drawing needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("usage: qv-render-images OUTDIR NAME.svg:WIDTHxHEIGHT ...\n", stderr);
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    QString qrc = "<RCC>\n  <qresource prefix=\"/images\">\n";
    for (int i = 2; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // The last colon splits, so the SVG path may itself hold colons: "art/help.svg:24x24"
        // gives "art/help.svg" and the parts "24" and "24".
        const qsizetype colon = arg.lastIndexOf(':');
        const QString svg = arg.left(colon);
        const QStringList size = arg.mid(colon + 1).split('x');
        // Usage errors exit with 2, while unreadable pictures and failed writes exit with 1.
        if (colon < 0 || size.size() != 2) {
            std::fprintf(stderr, "qv-render-images: %s: expected NAME.svg:WIDTHxHEIGHT\n", argv[i]);
            return 2;
        }
        QSvgRenderer renderer(svg);
        if (!renderer.isValid()) {
            std::fprintf(stderr, "qv-render-images: %s: not a picture\n", qPrintable(svg));
            return 1;
        }
        // The output name is the last path part up to its first dot: "art/help.svg" gives "help".
        const QString base = svg.section('/', -1).section('.', 0, 0);
        for (int scale : {1, 2}) {
            QImage image(size[0].toInt() * scale, size[1].toInt() * scale, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // The renderer scales the SVG to fill the whole image, so the @2x copy is drawn at
            // double resolution rather than enlarged.
            renderer.render(&painter);
            painter.end();
            const QString name = base + (scale == 2 ? "@2x.png" : ".png");
            if (!image.save(outDir + "/" + name, "PNG")) {
                std::fprintf(stderr, "qv-render-images: cannot write %s\n", qPrintable(name));
                return 1;
            }
            // The resource list names the files relative to OUTDIR, where images.qrc itself is
            // written.
            qrc += "    <file>" + name + "</file>\n";
        }
    }
    qrc += "  </qresource>\n</RCC>\n";
    QFile file(outDir + "/images.qrc");
    if (!file.open(QIODevice::WriteOnly) || file.write(qrc.toUtf8()) < 0)
        return 1;
    return 0;
}
