// The main dialog. Its whole content is the form; its ten slots are the entry points of every user
// action and are bound to their buttons by object name when the form is set up.
#pragma once

#include <QDialog>

#include "ui_morvanev2.h"

class QLineEdit;

class MorvaneV2 : public QDialog {
    Q_OBJECT

public:
    /// Builds the form on the dialog; the slots are bound by then.
    explicit MorvaneV2(QWidget* parent = nullptr);
    ~MorvaneV2() override;

public slots:
    void on_pushButton_KKTransform_clicked();
    void on_pushButton_MakeCmpd_clicked();
    void on_pushButton_Condense_clicked();
    void on_toolButton_DialogFilename1_clicked();
    void on_toolButton_CondenseIn_clicked();
    void on_toolButton_DialogFileAtom0_clicked();
    void on_toolButton_DialogFileAtom1_clicked();
    void on_toolButton_DialogFileAtom2_clicked();
    void on_toolButton_DialogFileAtom3_clicked();
    void on_toolButton_DialogFileAtom4_clicked();

private:
    void pickFileInto(QLineEdit* field);

    Ui::MorvaneV2Class ui;
};
