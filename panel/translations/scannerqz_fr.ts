<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>ZHScannerQTModule</name>
    <message>
        <source>HW IP</source>
        <translation>Traitement d'image matériel</translation>
    </message>
    <message>
        <source>Set scanner to low power now</source>
        <translation>Mettre le scanner en veille maintenant</translation>
    </message>
    <message>
        <source>Wake scanner from low power now</source>
        <translation>Sortir le scanner de la veille maintenant</translation>
    </message>
    <message>
        <source>Error Occurred</source>
        <translation>Une erreur s'est produite</translation>
    </message>
    <message>
        <source>No connection with device</source>
        <translation>Aucune connexion avec le périphérique</translation>
    </message>
    <message>
        <source>This option can only be changed when the scanner properties windows are opened from the Windows Control Panel</source>
        <translation>Cette option ne peut être modifiée que lorsque les fenêtres de propriétés du scanner sont ouvertes depuis le Panneau de configuration de Windows</translation>
    </message>
    <message>
        <source>If the scanner's firmware version is out of date, click this button to update the scanner</source>
        <translation>Si la version du micrologiciel du scanner n'est pas à jour, cliquez sur ce bouton pour mettre à jour le scanner</translation>
    </message>
    <message>
        <source>This value cannot be adjusted</source>
        <translation>Cette valeur ne peut pas être ajustée</translation>
    </message>
    <message>
        <source>This value cannot be set</source>
        <translation>Cette valeur ne peut pas être définie</translation>
    </message>
    <message>
        <source>This value cannot be reset</source>
        <translation>Cette valeur ne peut pas être réinitialisée</translation>
    </message>
    <message>
        <source>Never</source>
        <translation>Jamais</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it goes into sleep mode</source>
        <translation>Saisissez le nombre de minutes pendant lesquelles le scanner doit attendre avant de passer en mode veille</translation>
    </message>
    <message>
        <source>Save any changes in the sleep mode field</source>
        <translation>Enregistrer les modifications du champ Mode veille</translation>
    </message>
    <message>
        <source>Reset to the default sleep mode timeout</source>
        <translation>Rétablir le délai par défaut du mode veille</translation>
    </message>
    <message>
        <source>Input the number of minutes you want the scanner to wait before it turns itself off</source>
        <translation>Saisissez le nombre de minutes pendant lesquelles le scanner doit attendre avant de s'éteindre</translation>
    </message>
    <message>
        <source>Save any changes in the power off field</source>
        <translation>Enregistrer les modifications du champ Mise hors tension</translation>
    </message>
    <message>
        <source>Reset to the default power off timeout</source>
        <translation>Rétablir le délai par défaut de mise hors tension</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been replaced</source>
        <translation>Remettre le compteur de numérisations à 0 après le remplacement des rouleaux</translation>
    </message>
    <message>
        <source>Reset the scan count to zero</source>
        <translation>Remettre le compteur de numérisations à zéro</translation>
    </message>
    <message>
        <source>Reset the scan count back to 0 after the rollers have been cleaned</source>
        <translation>Remettre le compteur de numérisations à 0 après le nettoyage des rouleaux</translation>
    </message>
    <message>
        <source>Display a notification when it is time to clean or replace the rollers</source>
        <translation>Afficher une notification lorsqu'il est temps de nettoyer ou de remplacer les rouleaux</translation>
    </message>
    <message>
        <source>You need administrative privileges to reset this counter</source>
        <translation>Vous devez disposer des droits d'administrateur pour réinitialiser ce compteur</translation>
    </message>
    <message>
        <source>You need administrative privileges to update scanner firmware</source>
        <translation>Vous devez disposer des droits d'administrateur pour mettre à jour le micrologiciel du scanner</translation>
    </message>
    <message>
        <source>After you have replaced the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Après avoir remplacé les rouleaux, cliquez sur le bouton de réinitialisation à côté du compteur « %1 » pour remettre à 0 le compteur de numérisations des rouleaux. Ce message ne s'affichera plus une fois que vous aurez cliqué sur le bouton de réinitialisation.</translation>
    </message>
    <message>
        <source>The rollers need to be cleaned</source>
        <translation>Les rouleaux doivent être nettoyés</translation>
    </message>
    <message>
        <source>After you have cleaned the rollers, click the reset button next to the "%1" counter to reset the roller scan count back to 0. This message will no longer be displayed after you click the reset button.</source>
        <translation>Après avoir nettoyé les rouleaux, cliquez sur le bouton de réinitialisation à côté du compteur « %1 » pour remettre à 0 le compteur de numérisations des rouleaux. Ce message ne s'affichera plus une fois que vous aurez cliqué sur le bouton de réinitialisation.</translation>
    </message>
    <message>
        <source>The rollers need to be replaced</source>
        <translation>Les rouleaux doivent être remplacés</translation>
    </message>
    <message>
        <source>The scanner is in use by another application.</source>
        <translation>Le scanner est utilisé par une autre application.</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanel</name>
    <message>
        <source>Firmware version:</source>
        <translation>Version du micrologiciel :</translation>
    </message>
    <message>
        <source>Serial number:</source>
        <translation>Numéro de série :</translation>
    </message>
    <message>
        <source>LLD version:</source>
        <translation>Version LLD :</translation>
    </message>
    <message>
        <source>Driver version:</source>
        <translation>Version du pilote :</translation>
    </message>
    <message>
        <source>First scan on:</source>
        <translation>Première numérisation le :</translation>
    </message>
    <message>
        <source>Power settings</source>
        <translation>Paramètres d'alimentation</translation>
    </message>
    <message>
        <source>&amp;Sleep mode:</source>
        <translation>Mode &amp;veille :</translation>
    </message>
    <message>
        <source> minute(s)</source>
        <translation> min</translation>
    </message>
    <message>
        <source>&amp;Power off:</source>
        <translation>&amp;Mise hors tension :</translation>
    </message>
    <message>
        <source>&amp;USB off:</source>
        <translation>Arrêt &amp;USB :</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;ff</source>
        <translation>É&amp;teindre la lampe</translation>
    </message>
    <message>
        <source>Turn lamp o&amp;n</source>
        <translation>&amp;Allumer la lampe</translation>
    </message>
    <message>
        <source>Reset device</source>
        <translation>Réinitialiser le périphérique</translation>
    </message>
    <message>
        <source>Friction roller count:</source>
        <translation>Compteur du rouleau de friction :</translation>
    </message>
    <message>
        <source>Feed roller count:</source>
        <translation>Compteur du rouleau d'entraînement :</translation>
    </message>
    <message>
        <source>Count since last cleaned:</source>
        <translation>Depuis le dernier nettoyage :</translation>
    </message>
    <message>
        <source>Total number of pages scanned:</source>
        <translation>Nombre total de pages numérisées :</translation>
    </message>
    <message>
        <source>From ADF (simplex):</source>
        <translation>Depuis le chargeur (recto) :</translation>
    </message>
    <message>
        <source>From ADF (duplex):</source>
        <translation>Depuis le chargeur (recto verso) :</translation>
    </message>
    <message>
        <source>Jam:</source>
        <translation>Bourrage :</translation>
    </message>
    <message>
        <source>Multifeed:</source>
        <translation>Alimentation multiple :</translation>
    </message>
    <message>
        <source>&amp;Show maintenance reminders</source>
        <translation>&amp;Afficher les rappels d'entretien</translation>
    </message>
    <message>
        <source>Check for &amp;firmware update</source>
        <translation>Rechercher une mise à jour du mi&amp;crologiciel</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mettre à jour</translation>
    </message>
</context>
<context>
    <name>ZHScannerQTModuleConfigPanelHWIP</name>
    <message>
        <source>Select to enable this option in hardware image processing</source>
        <translation>Sélectionnez cette option pour l'activer dans le traitement d'image matériel</translation>
    </message>
    <message>
        <source>Reduce moiré</source>
        <translation>Réduire le moiré</translation>
    </message>
    <message>
        <source>Crop to original &amp;&amp; Straighten image</source>
        <translation>Recadrer sur l'original &amp;&amp; redresser l'image</translation>
    </message>
    <message>
        <source>Rotate image</source>
        <translation>Faire pivoter l'image</translation>
    </message>
    <message>
        <source>Skip blank originals</source>
        <translation>Ignorer les originaux vierges</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filtre</translation>
    </message>
    <message>
        <source>Bit depth reduction</source>
        <translation>Réduction de la profondeur de bits</translation>
    </message>
</context>
</TS>
