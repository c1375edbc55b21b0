import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: 'Splash'
    keywords: 'scatter splatter noise jitter random seed'
    objectName: 'vel_splash'
    mlt_service: 'frei0r.vel-splash'
    qml: 'ui.qml'
    icon: 'icon.png'
}
