// Controls of the seeded filters (Film Gain, Splash): the seed and the moving pattern, both
// frei0r parameters, which MLT reads by index ('0', '1').
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    property string seedParam: '0'
    property string movingParam: '1'
    property int seedDefault: 0
    // Set while the controls show the filter's values, so that showing them writes nothing
    // back: a project's keyframed seed must survive being looked at.
    property bool blockUpdate: false

    // A keyframed seed (from a project written by hand or by another editor) shows its first
    // key and cannot be edited here; Undo makes it a plain seed again.
    function setControls() {
        blockUpdate = true;
        var keyframed = filter.keyframeCount(seedParam) > 0;
        seedSlider.value = keyframed ? filter.getDouble(seedParam, 0) : filter.getDouble(seedParam);
        seedSlider.enabled = !keyframed;
        movingCheckBox.checked = filter.getDouble(movingParam) >= 0.5;
        blockUpdate = false;
    }

    width: 350
    height: 100
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set(seedParam, seedDefault);
            filter.set(movingParam, 0);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        columns: 3
        anchors.fill: parent
        anchors.margins: 8

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: [seedParam, movingParam]
            Layout.columnSpan: 2
            onPresetSelected: setControls()
        }

        Label {
            text: qsTr('Seed')
            Layout.alignment: Qt.AlignRight
        }

        // Whole numbers only: each is a pattern of its own. Projects keep 6 significant
        // digits, so the range stops at 999999.
        Shotcut.SliderSpinner {
            id: seedSlider

            minimumValue: 0
            maximumValue: 999999
            stepSize: 1
            decimals: 0
            onValueChanged: {
                if (!blockUpdate)
                    filter.set(seedParam, Math.round(value));
            }
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set(seedParam, seedDefault);
                setControls();
            }
        }

        Label {
        }

        CheckBox {
            id: movingCheckBox

            text: qsTr('Moving pattern')
            onCheckedChanged: {
                if (!blockUpdate)
                    filter.set(movingParam, checked ? 1 : 0);
            }
        }

        Shotcut.UndoButton {
            onClicked: movingCheckBox.checked = false
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
