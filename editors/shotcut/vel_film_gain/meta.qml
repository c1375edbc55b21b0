import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: 'Film Gain'
    keywords: 'grain noise film dots random seed'
    objectName: 'vel_film_gain'
    mlt_service: 'frei0r.vel-film-gain'
    qml: 'ui.qml'
    icon: 'icon.png'
}
