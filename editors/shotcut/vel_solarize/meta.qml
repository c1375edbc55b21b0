import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: 'Solarize'
    keywords: 'solarize invert negative fold colours'
    objectName: 'vel_solarize'
    mlt_service: 'frei0r.vel-solarize'
    icon: 'icon.png'
}
